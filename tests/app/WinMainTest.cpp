// The entry's guard and exit code, with the form class's layout swapped for failing ones.
#include "WinMain.h"
#include "FormFixture.h"

#include <QTest>
#include <QTimer>

namespace {
class Entry : public FormFixture {
protected:
    // Streams the real layout but fails when the first component is stored.
    void Break(std::function<void()> fail) {
        broken = *Original();
        for (auto& e : broken.entries)
            if (e.name == "Panel1")
                e.setField = [fail](TComponent*, TComponent*) -> bool {
                    fail();
                    return true;
                };
        RegisterFormClass(typeid(TForm1), &broken);
    }
    void TearDown() override {
        RegisterFormClass(typeid(TForm1), Original());
        FormFixture::TearDown();
    }
    // The registry keeps a pointer: the real class info outlives every test.
    static const TFormClassInfo* Original() {
        static const TFormClassInfo* real = FindFormClass(typeid(TForm1));
        return real;
    }
    TFormClassInfo broken;
};
} // namespace

TEST_F(Entry, APlatformExceptionIsShownAndTheExitCodeIsZero) {
    MakePdtable();
    Break([] { throw Exception("layout broken"); });
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(Form1, nullptr); // emptied when construction fails
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, TDialogKind::Exception);
    EXPECT_EQ(dialogs[0].icon, TDialogIcon::Error);
    EXPECT_EQ(dialogs[0].text, "layout broken.");
    EXPECT_EQ(dialogs[0].caption, Application->Title);
}

TEST_F(Entry, AForeignExceptionBecomesAnEmptyErrorBox) {
    MakePdtable();
    Break([] { throw 42; });
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, TDialogKind::Exception);
    EXPECT_EQ(dialogs[0].text, "");
}

TEST_F(Entry, TheCloseCommandEndsTheLoopWithExitCodeZero) {
    MakePdtable();
    QTimer::singleShot(200, [] {
        ASSERT_NE(Form1, nullptr);
        QTest::mouseClick(Form1->SpeedButton3->Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(dialogs.empty());
}
