// The stored layout's data-aware controls, read by the layout reader: every property and
// event the main window's layout gives them is taken, and a wrong one is a load error.
#include "DBCtrls.h"
#include "DBGrids.h"
#include "DataControlsFixture.h"
#include "LayoutParser.h"
#include "LayoutReader.h"

#include <map>

namespace {

class LayoutRoot : public TComponent {
public:
    LayoutRoot() : TComponent(nullptr) {}
    std::map<std::string, std::any> methods;
    const std::any* FindMethod(const std::string& name) const override {
        auto it = methods.find(name);
        return it == methods.end() ? nullptr : &it->second;
    }
};

const char* kLayout = R"(object Form1: TLayoutRoot
  object Panel3: TPanel
    Left = 1
    Top = 407
    Width = 1014
    Height = 85
    object DBGrid1: TDBGrid
      Left = 1
      Top = 1
      Width = 1012
      Height = 318
      Align = alClient
      DataSource = DataSource1
      TabOrder = 0
      TitleFont.Charset = GB2312_CHARSET
      TitleFont.Color = clWindowText
      TitleFont.Height = -13
      TitleFont.Name = '宋体'
      TitleFont.Style = []
      OnDrawColumnCell = DBGrid1DrawColumnCell
      OnTitleClick = DBGrid1TitleClick
    end
    object DBEdit1: TDBEdit
      Left = 544
      Top = 25
      Width = 81
      Height = 35
      DataField = '盘点数量'
      DataSource = DataSource1
      TabOrder = 1
      OnKeyPress = DBEdit1KeyPress
    end
    object DBNavigator1: TDBNavigator
      Left = 672
      Top = 22
      Width = 300
      Height = 41
      DataSource = DataSource1
      VisibleButtons = [nbFirst, nbPrior, nbNext, nbLast]
      TabOrder = 2
    end
  end
  object DataSource1: TDataSource
  end
end
)";

} // namespace

class DataControlsLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.methods["DBGrid1DrawColumnCell"] = TDrawColumnCellEvent(
            [this](TObject*, const TRect&, int, TColumn*, TGridDrawState) { ++draws; });
        root.methods["DBGrid1TitleClick"] = TDBGridClickEvent([this](TColumn*) { ++titleClicks; });
        root.methods["DBEdit1KeyPress"] = TKeyPressEvent([this](TObject*, char16_t&) { ++keys; });
    }
    std::string ReadError(const std::string& text) {
        try {
            ReadComponentLayout(&root, text);
        } catch (const Exception& e) {
            return e.Message;
        }
        return "";
    }
    LayoutRoot root;
    int draws = 0, titleClicks = 0, keys = 0;
};

TEST_F(DataControlsLayoutTest, TheMainWindowsDataControlsAreRead) {
    ASSERT_EQ(ReadError(kLayout), "");
    auto* grid = dynamic_cast<TDBGrid*>(root.FindComponent("DBGrid1"));
    auto* edit = dynamic_cast<TDBEdit*>(root.FindComponent("DBEdit1"));
    auto* nav = dynamic_cast<TDBNavigator*>(root.FindComponent("DBNavigator1"));
    auto* source = dynamic_cast<TDataSource*>(root.FindComponent("DataSource1"));
    ASSERT_TRUE(grid && edit && nav && source);
    EXPECT_EQ(grid->DataSource(), source) << "a reference to a component declared later";
    EXPECT_EQ(edit->DataSource(), source);
    EXPECT_EQ(nav->DataSource(), source);
    EXPECT_EQ(edit->DataField(), "盘点数量");
    EXPECT_EQ(grid->TitleFont()->Name, "宋体");
    EXPECT_EQ(grid->TitleFont()->Height, -13);
    EXPECT_EQ(grid->TitleFont()->Charset, GB2312_CHARSET);
    EXPECT_TRUE(grid->Options().Contains(dgConfirmDelete));
    EXPECT_TRUE(nav->VisibleButtons().Contains(nbLast));
    EXPECT_EQ(edit->TabOrder, 1);
    ASSERT_TRUE(grid->OnTitleClick && grid->OnDrawColumnCell && edit->OnKeyPress);
    char16_t key = 'a';
    edit->OnKeyPress(edit, key);
    grid->OnTitleClick(nullptr);
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(titleClicks, 1);
}

TEST_F(DataControlsLayoutTest, WrongValuesAreLoadErrors) {
    struct Case {
        std::string from, to;
    } cases[] = {
        {"VisibleButtons = [nbFirst, nbPrior, nbNext, nbLast]",
         "VisibleButtons = [nbFirst, nbSideways]"},
        {"TitleFont.Color = clWindowText", "TitleFont.Colour = clWindowText"},
        {"TitleFont.Color = clWindowText", "TitleFont.Color = clNoSuchColour"},
        {"DataField = '盘点数量'", "DataFeld = '盘点数量'"},
        {"OnTitleClick = DBGrid1TitleClick", "OnTitleClick = DBEdit1KeyPress"},
        {"DataSource = DataSource1\n      TabOrder = 0", "DataSource = Panel3\n      TabOrder = 0"},
    };
    for (const Case& c : cases) {
        std::string text = kLayout;
        size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        SCOPED_TRACE(c.to);
        LayoutRoot fresh;
        fresh.methods = root.methods;
        std::string error;
        try {
            ReadComponentLayout(&fresh, text);
        } catch (const Exception& e) {
            error = e.Message;
        }
        EXPECT_NE(error, "") << "accepted";
    }
}
