// The application object: the error box's text, creating forms, running and ending the
// loop, the dialogs and the Chinese UI font.
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "VclTestSupport.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ExceptionDialog, AddsAFullStopAfterACharacterAboveTheFullStop) {
    struct Case {
        const char* message;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"abc", "abc."},
        {"abc.", "abc."},
        {"abc!", "abc!"},
        {"连接失败", "连接失败."},
        {"x)", "x)"},
        {"a/", "a/."},
        {"a-", "a-"},
        {"line\n", "line\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionDialogText(c.message), c.shown) << c.message;
}

TEST(ExceptionDialog, ShowsAnErrorBoxWithTheTitleAsCaption) {
    DialogRecorder dialogs;
    Exception e("Login failed");
    Application->ShowException(&e);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    const TDialogRequest& r = dialogs.requests[0];
    EXPECT_EQ(r.kind, TDialogKind::Exception);
    EXPECT_EQ(r.caption, Application->Title);
    EXPECT_EQ(r.text, "Login failed.");
    EXPECT_EQ(r.icon, TDialogIcon::Error);
    EXPECT_EQ(r.buttons, TDialogButtons::OK);
}

TEST(ExceptionDialog, HandleExceptionShowsTheOneInFlightAndForeignOnesWithoutText) {
    DialogRecorder dialogs;
    try {
        throw EDatabaseError("Table not found");
    } catch (...) {
        Application->HandleException(nullptr);
    }
    try {
        throw std::runtime_error("internal detail");
    } catch (...) {
        Application->HandleException(nullptr);
    }
    Application->HandleException(nullptr); // nothing in flight: nothing shown
    CallHandler([] { throw Exception("from a handler"); });
    EXPECT_EQ(dialogs.Texts(),
              (std::vector<std::string>{"Table not found.", "", "from a handler."}));
}

TEST(ApplicationTitle, IsTheProgramFileNameWithoutFolderOrExtension) {
    EXPECT_EQ(Application->Title, "vcl_tests");
}

// --- CreateForm

class TOrderForm;
TOrderForm* OrderForm = nullptr;
TOrderForm* seenInConstructor = nullptr;
int orderFormsDestroyed = 0;
bool throwInConstructor = false;
std::string createThrows; // what FormCreate raises, if anything

class TOrderForm : public TForm {
public:
    explicit TOrderForm(TComponent* owner) : TForm(owner) {
        seenInConstructor = OrderForm;
        if (throwInConstructor) throw Exception("constructor failed");
    }
    ~TOrderForm() override { ++orderFormsDestroyed; }
    TPanel* Panel1;
    void FormCreate(TObject*) {
        Panel1->Caption = "created";
        if (!createThrows.empty()) throw Exception(createThrows);
        Panel1->Caption = "completed";
    }
};

const char kOrderLayout[] = R"(object OrderForm: TOrderForm
  Width = 300
  Height = 200
  Caption = 'Order'
  WindowState = wsNormal
  OnCreate = FormCreate
  object Panel1: TPanel
    Align = alClient
  end
end
)";
// The same class with a layout that fails to load, under another type.
class TBrokenForm : public TOrderForm {
public:
    using TOrderForm::TOrderForm;
};
const char kBrokenLayout[] = R"(object OrderForm: TBrokenForm
  object Panel1: TPanel
    Align = alNowhere
  end
end
)";

TFormClassRegistration<TOrderForm> orderReg("TOrderForm", kOrderLayout,
                                            {Published("Panel1", &TOrderForm::Panel1),
                                             Published("FormCreate", &TOrderForm::FormCreate)});
TFormClassRegistration<TBrokenForm> brokenReg("TBrokenForm", kBrokenLayout,
                                              {Published("Panel1", &TOrderForm::Panel1),
                                               Published("FormCreate", &TOrderForm::FormCreate)});

class CreateFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        OrderForm = nullptr;
        seenInConstructor = nullptr;
        orderFormsDestroyed = 0;
        throwInConstructor = false;
        createThrows.clear();
    }
    void TearDown() override {
        delete OrderForm;
        OrderForm = nullptr;
    }
    DialogRecorder dialogs;
};

TEST_F(CreateFormTest, StoresTheReferenceBeforeConstructionThenStreamsAndRunsOnCreate) {
    Application->CreateForm(OrderForm);
    ASSERT_NE(OrderForm, nullptr);
    EXPECT_EQ(seenInConstructor, OrderForm) << "the reference is set before the constructor runs";
    EXPECT_EQ(OrderForm->Owner(), Application);
    EXPECT_EQ(OrderForm->Caption(), "Order");
    EXPECT_EQ(OrderForm->Panel1->Caption(), "completed");
    EXPECT_NE(Application->MainForm(), nullptr);
    EXPECT_TRUE(dialogs.requests.empty());
}

TEST_F(CreateFormTest, AnExceptionFromOnCreateIsShownAndTheFormStays) {
    createThrows = "连接失败";
    Application->CreateForm(OrderForm);
    ASSERT_NE(OrderForm, nullptr);
    EXPECT_EQ(OrderForm->Panel1->Caption(), "created")
        << "what OnCreate did before it failed stays";
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"连接失败."});
    EXPECT_EQ(dialogs.requests[0].kind, TDialogKind::Exception);
}

TEST_F(CreateFormTest, AFailingConstructorOrLayoutClearsTheReferenceAndRethrows) {
    throwInConstructor = true;
    EXPECT_THROW(Application->CreateForm(OrderForm), Exception);
    EXPECT_EQ(OrderForm, nullptr);
    EXPECT_NE(seenInConstructor, nullptr) << "set while constructing";

    throwInConstructor = false;
    TBrokenForm* broken = nullptr;
    size_t before = Application->Components().size();
    try {
        Application->CreateForm(broken);
        ADD_FAILURE() << "the broken layout loaded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Error reading Panel1.Align: Invalid property value");
    }
    EXPECT_EQ(broken, nullptr);
    EXPECT_EQ(orderFormsDestroyed, 1) << "the partly built form is destroyed";
    EXPECT_EQ(Application->Components().size(), before);
    EXPECT_TRUE(dialogs.requests.empty()) << "load errors go to the caller, not to a dialog";
}

TEST_F(CreateFormTest, RunShowsTheMainFormAndClosingItsFrameEndsTheLoop) {
    // Terminated stays set, as on the platform: the loop runs once per process.
    if (Application->Terminated()) GTEST_SKIP() << "the application loop has already ended";
    TCustomForm* main = Application->MainForm();
    if (!main) {
        Application->CreateForm(OrderForm);
        main = OrderForm;
    }
    ASSERT_NE(main, nullptr);
    bool visibleWhileRunning = false;
    QTimer::singleShot(0, [&] {
        visibleWhileRunning = main->Widget()->isVisible() && main->Visible();
        main->Widget()->close(); // as the window frame's close button does
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    Application->Run();
    EXPECT_TRUE(guard.isActive()) << "the loop ended by the close, not by the guard";
    EXPECT_TRUE(visibleWhileRunning);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(main->Visible());
}

// --- dialogs

TEST(Dialogs, EachKindReachesTheHookWithItsTextCaptionIconAndButtons) {
    DialogRecorder dialogs;
    QWidget owner;
    EXPECT_EQ(MessageBoxA(&owner, "服务器地址不能为空！", "信息提示", MB_OK), IDOK);
    ShowMessage("连接失败，请重试");
    dialogs.answer = IDCANCEL;
    EXPECT_FALSE(ConfirmDelete(&owner));
    dialogs.answer = IDOK;
    EXPECT_TRUE(ConfirmDelete(&owner));
    ASSERT_EQ(dialogs.requests.size(), 4u);
    const TDialogRequest& box = dialogs.requests[0];
    EXPECT_EQ(box.kind, TDialogKind::MessageBox);
    EXPECT_EQ(box.text, "服务器地址不能为空！");
    EXPECT_EQ(box.caption, "信息提示");
    EXPECT_EQ(box.icon, TDialogIcon::None);
    EXPECT_EQ(box.buttons, TDialogButtons::OK);
    EXPECT_EQ(box.owner, &owner);
    const TDialogRequest& message = dialogs.requests[1];
    EXPECT_EQ(message.kind, TDialogKind::ShowMessage);
    EXPECT_EQ(message.caption, Application->Title);
    EXPECT_EQ(message.icon, TDialogIcon::None);
    EXPECT_EQ(message.owner, nullptr) << "centred on the screen";
    const TDialogRequest& confirm = dialogs.requests[2];
    EXPECT_EQ(confirm.kind, TDialogKind::Confirm);
    EXPECT_EQ(confirm.text, "Delete record?");
    EXPECT_EQ(confirm.icon, TDialogIcon::Confirmation);
    EXPECT_EQ(confirm.buttons, TDialogButtons::OKCancel);
}

TEST(Dialogs, WithoutAHookARealModalBoxIsShownAndAnswered) {
    QString seenText, seenTitle;
    int buttons = 0;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seenText = box->text();
        seenTitle = box->windowTitle();
        buttons = static_cast<int>(box->buttons().size());
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(MessageBoxA(nullptr, "没有此物资条形码", "信息提示", MB_OK), IDOK);
    EXPECT_EQ(seenText, QString("没有此物资条形码"));
    EXPECT_EQ(seenTitle, QString("信息提示"));
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(icon, QMessageBox::NoIcon);

    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_FALSE(ConfirmDelete(nullptr));
}

TEST(Dialogs, MessageBeepIsCounted) {
    int before = BeepCount();
    MessageBeep(0);
    MessageBeep(0);
    EXPECT_EQ(BeepCount(), before + 2);
}

TEST(Fonts, TheSongTypefaceResolvesToAFontWithChineseGlyphs) {
    QFont song(QString::fromUtf8("宋体"));
    song.setPixelSize(13);
    EXPECT_EQ(QFontInfo(song).family(), QString("WenQuanYi Micro Hei"));
    QFontMetrics metrics(song);
    for (QChar c : QString::fromUtf8("商品条码连接服务器"))
        EXPECT_TRUE(metrics.inFont(c)) << int(c.unicode());
}

} // namespace
