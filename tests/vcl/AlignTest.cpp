// Alignment of panels and splitters, OnResize re-entrancy, and font inheritance, on a
// form laid out like the main window: bars at the top and bottom that keep a minimum
// height and centre their contents.
#include "Buttons.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "VclTestSupport.h"

#include <gtest/gtest.h>

namespace {

class TBarsForm;
TBarsForm* BarsForm = nullptr;

class TBarsForm : public TForm {
public:
    explicit TBarsForm(TComponent* owner) : TForm(owner) {}
    TPanel* Panel1;
    TPanel* Panel2;
    TPanel* Panel3;
    TPanel* Panel4;
    TSplitter* Splitter1;
    TSplitter* Splitter2;
    TSpeedButton* SpeedButton1;
    TLabel* Label1;
    TEdit* Edit1;

    void Panel2Resize(TObject*) {
        entered.push_back(Panel2->Height);
        if (Panel2->Height < 76) Panel2->Height = 76;
        SpeedButton1->Top = Panel2->Height / 2 - SpeedButton1->Height / 2;
        left.push_back(Panel2->Height);
    }
    void Panel3Resize(TObject*) {
        if (Panel3->Height < 72) Panel3->Height = 72;
        Label1->Top = Panel3->Height / 2 - Label1->Height / 2;
    }
    std::vector<int> entered, left; // Panel2's height as each run of its handler begins and ends
};

const char kBarsLayout[] = R"(object BarsForm: TBarsForm
  Width = 1016
  Height = 493
  Font.Height = -13
  Font.Name = '宋体'
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 1016
    Height = 493
    Align = alClient
    object Splitter1: TSplitter
      Left = 1
      Top = 81
      Width = 1014
      Height = 3
      Cursor = crVSplit
      Align = alTop
    end
    object Splitter2: TSplitter
      Left = 1
      Top = 404
      Width = 1014
      Height = 3
      Cursor = crVSplit
      Align = alBottom
    end
    object Panel2: TPanel
      Left = 1
      Top = 1
      Width = 1014
      Height = 80
      Align = alTop
      OnResize = Panel2Resize
      object SpeedButton1: TSpeedButton
        Left = 752
        Top = 6
        Width = 81
        Height = 69
      end
    end
    object Panel3: TPanel
      Left = 1
      Top = 407
      Width = 1014
      Height = 85
      Align = alBottom
      Font.Height = -27
      ParentFont = False
      OnResize = Panel3Resize
      object Label1: TLabel
        Left = 16
        Top = 29
        Width = 135
        Height = 27
        Caption = '商品条码：'
      end
      object Edit1: TEdit
        Left = 152
        Top = 25
        Width = 233
        Height = 35
      end
    end
    object Panel4: TPanel
      Left = 1
      Top = 84
      Width = 1014
      Height = 320
      Align = alClient
    end
  end
end
)";

TFormClassRegistration<TBarsForm> barsReg(
    "TBarsForm", kBarsLayout,
    {Published("Panel1", &TBarsForm::Panel1), Published("Panel2", &TBarsForm::Panel2),
     Published("Panel3", &TBarsForm::Panel3), Published("Panel4", &TBarsForm::Panel4),
     Published("Splitter1", &TBarsForm::Splitter1), Published("Splitter2", &TBarsForm::Splitter2),
     Published("SpeedButton1", &TBarsForm::SpeedButton1), Published("Label1", &TBarsForm::Label1),
     Published("Edit1", &TBarsForm::Edit1), Published("Panel2Resize", &TBarsForm::Panel2Resize),
     Published("Panel3Resize", &TBarsForm::Panel3Resize)});

class AlignTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application->CreateForm(BarsForm);
        form = BarsForm;
        form->Show();
        Settle();
        form->entered.clear();
        form->left.clear();
    }
    void TearDown() override {
        delete BarsForm;
        BarsForm = nullptr;
    }
    // Presses the mouse on the splitter, moves it by dy and releases it there.
    static void Drag(TSplitter* s, int dy) {
        QWidget* w = s->Widget();
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 1));
        QTest::mouseMove(w, QPoint(10, 1 + dy));
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 1 + dy));
    }
    // Tops of the stacked children of Panel1: Panel2, Splitter1, Panel4, Splitter2, Panel3.
    std::vector<int> Stack() const {
        return {form->Panel2->Top, form->Splitter1->Top, form->Panel4->Top, form->Splitter2->Top,
                form->Panel3->Top};
    }
    DialogRecorder dialogs;
    TBarsForm* form = nullptr;
};

TEST_F(AlignTest, TheLayoutIsStackedByAlignment) {
    EXPECT_EQ(form->Panel1->Width(), 1016);
    EXPECT_EQ(Stack(), (std::vector<int>{1, 81, 84, 404, 407}));
    EXPECT_EQ(form->Panel4->Height(), 320);
    EXPECT_EQ(form->Panel2->Width(), 1014) << "inside the 1-pixel bevel";
    EXPECT_EQ(form->Panel2->Widget()->geometry(), QRect(1, 1, 1014, 80));
    EXPECT_TRUE(form->entered.empty()) << "loading and showing at the stored size resize nothing";
}

TEST_F(AlignTest, TheResizeHandlerKeepsTheMinimumAndCentresWithIntegerHalves) {
    struct Case {
        int set, height, buttonTop;
        std::vector<int> entered, left;
    } cases[] = {
        {85, 85, 8, {85}, {85}},         // 42 - 34
        {80, 80, 6, {80}, {80}},         // 40 - 34
        {50, 76, 4, {50, 76}, {76, 76}}, // raised to the minimum by a nested run
        {120, 120, 26, {120}, {120}},    // 60 - 34
        {120, 120, 26, {}, {}},          // the same size: no resize
    };
    for (const Case& c : cases) {
        form->entered.clear();
        form->left.clear();
        form->Panel2->Height = c.set;
        EXPECT_EQ(form->Panel2->Height(), c.height) << c.set;
        EXPECT_EQ(form->SpeedButton1->Top(), c.buttonTop) << c.set;
        EXPECT_EQ(form->entered, c.entered) << c.set;
        EXPECT_EQ(form->left, c.left) << c.set << ": the nested run ends before the outer one";
        EXPECT_EQ(form->Panel4->Top(), 1 + c.height + 3) << "the client area follows";
    }
}

TEST_F(AlignTest, DraggingASplitterResizesItsNeighbourWithinTheRules) {
    struct Case {
        TSplitter* TBarsForm::*splitter;
        int dy;
        TPanel* TBarsForm::*panel;
        int height;
    } cases[] = {
        {&TBarsForm::Splitter1, -30, &TBarsForm::Panel2, 76},  // to 50: the handler restores 76
        {&TBarsForm::Splitter1, 44, &TBarsForm::Panel2, 120},  // to 120: stays
        {&TBarsForm::Splitter1, -100, &TBarsForm::Panel2, 76}, // to 20: collapses, handler restores
        {&TBarsForm::Splitter2, 40, &TBarsForm::Panel3, 72},   // Panel3 to 45: its minimum 72
        {&TBarsForm::Splitter2, -30, &TBarsForm::Panel3, 102}, // grows upwards
    };
    for (const Case& c : cases) {
        form->entered.clear();
        Drag(form->*c.splitter, c.dy);
        EXPECT_EQ((form->*c.panel)->Height(), c.height) << c.dy;
    }
    // Collapsing below MinSize goes to 0 first, as the handler saw.
    form->entered.clear();
    Drag(form->Splitter1, -60);
    EXPECT_EQ(form->entered, (std::vector<int>{0, 76}));
    EXPECT_EQ(Stack(), (std::vector<int>{1, 77, 80, 493 - 1 - 102 - 3, 493 - 1 - 102}));
}

TEST_F(AlignTest, ResizingTheWindowRealignsAndRunsTheHandlers) {
    form->Widget()->resize(1200, 700);
    Settle();
    EXPECT_EQ(form->Panel1->Width(), 1200);
    EXPECT_EQ(form->Panel2->Width(), 1198);
    EXPECT_EQ(form->Panel3->Top(), 700 - 1 - 85);
    EXPECT_EQ(form->Panel4->Height(), 700 - 2 - 80 - 3 - 3 - 85);
    EXPECT_EQ(form->entered, (std::vector<int>{80})) << "Panel2's width changed";
}

TEST_F(AlignTest, ChildrenTakeTheFontOfTheirParentUnlessTheyHaveTheirOwn) {
    EXPECT_EQ(form->Panel2->Font()->Height, -13);
    EXPECT_EQ(form->Panel3->Font()->Height, -27);
    EXPECT_FALSE(form->Panel3->ParentFont);
    EXPECT_EQ(form->Label1->Font()->Height, -27);
    EXPECT_EQ(form->Edit1->Font()->Height, -27);
    EXPECT_EQ(form->Edit1->Widget()->font().pixelSize(), 27);
    // A change of the parent's font reaches the children that follow it.
    form->Panel3->Font()->Height = -20;
    form->Panel3->Font()->Changed();
    EXPECT_EQ(form->Label1->Font()->Height, -20);
    form->Font()->Height = -15;
    form->Font()->Changed();
    EXPECT_EQ(form->Panel2->Font()->Height, -15);
    EXPECT_EQ(form->Label1->Font()->Height, -20) << "Panel3 keeps its own font";
}

} // namespace
