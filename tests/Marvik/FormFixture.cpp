#include "FormFixture.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <fstream>
#include <sqlite3.h>
#include <sstream>

void FormFixture::SetUp() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-form-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // Keys of the data protection live in the test's own configuration folder.
    setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
    dialogs.clear();
    SetDialogHook([this](const TDialogRequest& r) {
        dialogs.push_back(r);
        return answer;
    });
}

void FormFixture::TearDown() {
    if (Form1) {
        delete Form1;
        Form1 = nullptr;
    }
    Settle();
    SetDialogHook(nullptr);
    std::filesystem::current_path(previousDir);
    std::filesystem::remove_all(dir);
}

void FormFixture::MakePdtable(const std::string& extraSql) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/data/pdtable.sql");
    std::stringstream sql;
    sql << in.rdbuf();
    Sql(sql.str() + extraSql);
}

void FormFixture::Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "pdtable").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

std::string FormFixture::SqlValue(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "pdtable").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        if (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "";
        } else {
            out = "<none>";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

TADOQuery* FormFixture::OpenStockTake(TComponent* owner) {
    auto* conn = new TADOConnection(owner);
    conn->ConnectionString = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=pdtable";
    auto* q = new TADOQuery(owner);
    q->Connection = conn;
    q->SQL()->Add("select * from 分仓库存表");
    q->Open();
    return q;
}

void FormFixture::StartForm() {
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    Form1->Show();
    QWidget* window = Form1->Widget()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    Settle();
}

void FormFixture::Settle(int ms) {
    QApplication::processEvents();
    if (ms > 0) QTest::qWait(ms);
    QApplication::processEvents();
}

void FormFixture::Type(TControl* control, const QString& text) {
    QWidget* w =
        control->Widget()->focusProxy() ? control->Widget()->focusProxy() : control->Widget();
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(w, c.toLatin1());
        } else {
            // What an input method hands over: a key without a key code, carrying the text.
            QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

void FormFixture::Key(TControl* control, int qtKey, Qt::KeyboardModifiers modifiers) {
    QWidget* w =
        control->Widget()->focusProxy() ? control->Widget()->focusProxy() : control->Widget();
    QTest::keyClick(w, static_cast<Qt::Key>(qtKey), modifiers);
}

void FormFixture::Click(TControl* control, QPoint at) {
    QWidget* w = control->Widget();
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
}
