// The navigator's buttons move the data set and follow where it stands.
#include "DBCtrls.h"
#include "DataControlsFixture.h"

#include <QToolButton>

class DBNavigatorTest : public DataControlsTest {
protected:
    void SetUp() override {
        DataControlsTest::SetUp();
        nav = new TDBNavigator(root.get());
        nav->Widget()->setParent(window.get());
        nav->Widget()->setGeometry(0, 0, 300, 40);
        nav->DataSource = source;
    }
    void TearDown() override {
        root.reset();
        DataControlsTest::TearDown();
    }
    std::vector<bool> States() const {
        return {nav->ButtonEnabled(nbFirst), nav->ButtonEnabled(nbPrior),
                nav->ButtonEnabled(nbNext), nav->ButtonEnabled(nbLast)};
    }
    void Click(TNavigateBtn b) { QTest::mouseClick(nav->Button(b), Qt::LeftButton); }
    TDBNavigator* nav = nullptr;
};

TEST_F(DBNavigatorTest, ButtonsFollowThePositionAndMoveTheDataSet) {
    using S = std::vector<bool>;
    EXPECT_EQ(States(), (S{false, false, false, false})) << "closed";
    AddRows(3);
    ds->Open();
    ShowWindow();
    EXPECT_EQ(States(), (S{false, false, true, true})) << "at the first row";
    Click(nbNext);
    EXPECT_EQ(ds->RecNo(), 2);
    EXPECT_EQ(States(), (S{true, true, true, true}));
    Click(nbLast);
    EXPECT_EQ(ds->RecNo(), 3);
    EXPECT_EQ(States(), (S{true, true, false, false})) << "at the last row";
    Click(nbPrior);
    EXPECT_EQ(ds->RecNo(), 2);
    Click(nbFirst);
    EXPECT_EQ(ds->RecNo(), 1);
    EXPECT_EQ(States(), (S{false, false, true, true}));
    ds->Close();
    EXPECT_EQ(States(), (S{false, false, false, false}));
    ds->stored.clear();
    ds->Open();
    EXPECT_EQ(States(), (S{false, false, false, false})) << "no rows";
}

TEST_F(DBNavigatorTest, IsNoTabStopAndReadsItsButtonsFromTheLayout) {
    EXPECT_FALSE(nav->TabStop);
    for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast})
        EXPECT_EQ(nav->Button(b)->focusPolicy(), Qt::NoFocus);
    TPropValue v;
    v.kind = TPropValue::Kind::Set;
    v.items = {"nbFirst", "nbLast"};
    ASSERT_TRUE(nav->SetProperty("VisibleButtons", v));
    EXPECT_TRUE(nav->VisibleButtons().Contains(nbLast));
    EXPECT_FALSE(nav->VisibleButtons().Contains(nbNext));
    EXPECT_TRUE(nav->Button(nbNext)->isHidden());
    v.items = {"nbFirst", "nbFoo"};
    EXPECT_FALSE(nav->SetProperty("VisibleButtons", v));
}
