// The layout reader: the object text's values, a whole form, and each kind of load error.
#include "Buttons.h"
#include "DBCtrls.h"
#include "DataSource.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "LayoutParser.h"
#include "LayoutReader.h"
#include "StdCtrls.h"
#include "VclTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TPropValue ValueOf(const std::string& text) {
    TLayoutObject o = ParseLayout("object A: TX\n  P = " + text + "\nend\n");
    EXPECT_EQ(o.properties.size(), 1u);
    return o.properties.empty() ? TPropValue() : o.properties[0].value;
}

TEST(LayoutParser, ReadsEveryKindOfValue) {
    using K = TPropValue::Kind;
    struct Case {
        const char* text;
        K kind;
        std::string expected;
    } cases[] = {
        {"'abc'", K::String, "abc"},
        {"'it''s'", K::String, "it's"},
        {"'abc'#13#10'def'", K::String, "abc\r\ndef"},
        {"#20320#22909", K::String, "你好"},
        {"'宋体'", K::String, "宋体"},
        {"'a' +\n    'b' +\n    #33", K::String, "ab!"},
        {"#55357#56832", K::String, "\xF0\x9F\x98\x80"}, // a surrogate pair joined
        {"''", K::String, ""},
        {"alClient", K::Ident, "alClient"},
        {"True", K::Ident, "True"},
    };
    for (const Case& c : cases) {
        TPropValue v = ValueOf(c.text);
        EXPECT_EQ(v.kind, c.kind) << c.text;
        EXPECT_EQ(v.text, c.expected) << c.text;
    }
    EXPECT_EQ(ValueOf("-27").integer, -27);
    EXPECT_EQ(ValueOf("1016").integer, 1016);
    EXPECT_EQ(ValueOf("$FF").integer, 255);
    EXPECT_DOUBLE_EQ(ValueOf("1.25").number, 1.25);
    EXPECT_EQ(ValueOf("1.25").kind, K::Float);
    EXPECT_EQ(ValueOf("[nbFirst, nbPrior,nbLast]").items,
              (std::vector<std::string>{"nbFirst", "nbPrior", "nbLast"}));
    EXPECT_EQ(ValueOf("[]").kind, K::Set);
    EXPECT_TRUE(ValueOf("[]").items.empty());
    EXPECT_EQ(ValueOf("{0A0b\n   FF\n   00}").bytes,
              (std::vector<uint8_t>{0x0A, 0x0B, 0xFF, 0x00}));
    EXPECT_EQ(ValueOf("(\n 'select *'\n 'from t'#39)").items,
              (std::vector<std::string>{"select *", "from t'"}));
    EXPECT_EQ(ValueOf("<>").kind, K::Strings);
}

TEST(LayoutParser, ReadsNestingAndDottedNames) {
    TLayoutObject o = ParseLayout("object Form1: TForm1\n"
                                  "  Font.Height = -13\n"
                                  "  object Panel1: TPanel\n"
                                  "    object Label1: TLabel\n"
                                  "    end\n"
                                  "  end\n"
                                  "  object TTimer\n"
                                  "  end\n"
                                  "end\n");
    EXPECT_EQ(o.name, "Form1");
    EXPECT_EQ(o.className, "TForm1");
    ASSERT_EQ(o.properties.size(), 1u);
    EXPECT_EQ(o.properties[0].name, "Font.Height");
    ASSERT_EQ(o.children.size(), 2u);
    EXPECT_EQ(o.children[0].children.at(0).name, "Label1");
    EXPECT_EQ(o.children[1].name, "");
    EXPECT_EQ(o.children[1].className, "TTimer");
}

TEST(LayoutParser, MalformedTextNamesTheLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"object A: TX\n  P = 'open\nend\n", "line 2: Unterminated string"},
        {"object A: TX\n  P = 1\n", "line 3: 'end' expected"},
        {"object A: TX\n  P 1\nend\n", "line 2: '=' expected"},
        {"object A: TX\n  P = {0A0}\nend\n", "line 2: Invalid binary value: odd number of digits"},
        {"object A: TX\n  P = {0G}\nend\n", "line 2: Invalid binary value"},
        {"object A: TX\n  P = ?\nend\n", "line 2: Invalid property value"},
        {"object A: TX\n  P = 'a' +\nend\n", "line 3: String expected after '+'"},
        {"object A: TX\nend\nend\n", "line 3: Text after the last 'end'"},
        {"", "line 1: 'object' expected"},
        {"object A: TX\n  P = 99999999999999999999\nend\n", "line 2: Integer out of range"},
    };
    for (const Case& c : cases) {
        try {
            ParseLayout(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message, std::string("Error reading layout, ") + c.message) << c.text;
        }
    }
}

// A small form that uses every part of the reader.
class TReaderForm : public TForm {
public:
    explicit TReaderForm(TComponent* owner) : TForm(owner) {}
    TPanel* Panel1;
    TLabel* Label1;
    TEdit* Edit1;
    TSpeedButton* SpeedButton1;
    TDBEdit* DBEdit1;
    TDataSource* DataSource1;
    void PanelResize(TObject*) { ++resizes; }
    void ButtonClick(TObject* Sender) { clickedBy = Sender; }
    void EditKeyPress(TObject*, char16_t& Key) { lastKey = Key; }
    int resizes = 0;
    TObject* clickedBy = nullptr;
    char16_t lastKey = 0;
};

const char* const kReaderLayout = R"(object ReaderForm: TReaderForm
  Left = 10
  Top = 20
  Width = 400
  Height = 300
  Caption = '读'#34'取'
  Font.Height = -13
  Font.Name = '宋体'
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 400
    Height = 100
    Align = alTop
    Font.Height = -27
    ParentFont = False
    OnResize = PanelResize
    object Label1: TLabel
      Left = 4
      Top = 8
      Caption = 'Label'
    end
    object DBEdit1: TDBEdit
      Left = 60
      Top = 8
      Width = 80
      Height = 30
      DataSource = DataSource1
      DataField = 'x'
    end
  end
  object Edit1: TEdit
    Left = 8
    Top = 120
    Width = 100
    Height = 21
    PasswordChar = '*'
    TabOrder = 1
    OnKeyPress = EditKeyPress
  end
  object SpeedButton1: TSpeedButton
    Left = 200
    Top = 120
    Width = 80
    Height = 60
    Caption = 'Go'
    OnClick = ButtonClick
  end
  object DataSource1: TDataSource
    Left = 300
    Top = 200
  end
end
)";

TFormClassInfo ReaderInfo(const char* text) {
    TFormClassInfo info;
    info.className = "TReaderForm";
    info.resource = text;
    info.entries = {
        Published("Panel1", &TReaderForm::Panel1),
        Published("Label1", &TReaderForm::Label1),
        Published("Edit1", &TReaderForm::Edit1),
        Published("SpeedButton1", &TReaderForm::SpeedButton1),
        Published("DBEdit1", &TReaderForm::DBEdit1),
        Published("DataSource1", &TReaderForm::DataSource1),
        Published("PanelResize", &TReaderForm::PanelResize),
        Published("ButtonClick", &TReaderForm::ButtonClick),
        Published("EditKeyPress", &TReaderForm::EditKeyPress),
    };
    return info;
}

TEST(LayoutReader, BuildsTheFormItDescribes) {
    TFormClassInfo info = ReaderInfo(kReaderLayout);
    std::unique_ptr<TReaderForm> form(new TReaderForm(nullptr));
    form->ReadLayout(info);

    EXPECT_EQ(form->Name, "ReaderForm");
    EXPECT_EQ(form->Caption(), "读\"取");
    EXPECT_EQ(form->Width(), 400);
    ASSERT_NE(form->Panel1, nullptr);
    EXPECT_EQ(form->Panel1->Name, "Panel1");
    EXPECT_EQ(form->Panel1->Owner(), form.get());
    EXPECT_EQ(form->Panel1->Parent(), form.get());
    EXPECT_EQ(form->Label1->Parent(), form->Panel1);
    EXPECT_EQ(form->Label1->Caption(), "Label");
    EXPECT_EQ(form->Panel1->Align(), alTop);
    // Panel1 has its own font, which its children take; the edit takes the form's.
    EXPECT_EQ(form->Label1->Font()->Height, -27);
    EXPECT_EQ(form->Edit1->Font()->Height, -13);
    EXPECT_EQ(form->Edit1->PasswordChar(), u'*');
    EXPECT_EQ(form->Edit1->TabOrder, 1);
    // A reference to a component declared further down is resolved after all exist.
    EXPECT_EQ(form->DBEdit1->DataSource(), form->DataSource1);
    EXPECT_EQ(form->DataSource1->Owner(), form.get());
    EXPECT_EQ(form->FindComponent("DataSource1"), form->DataSource1);
    EXPECT_FALSE(form->Panel1->Loading());
    EXPECT_EQ(form->resizes, 0) << "no handler runs while the layout is read";

    // The events are bound to this form's handlers, with their own signatures.
    form->SpeedButton1->Click();
    EXPECT_EQ(form->clickedBy, form->SpeedButton1);
    form->Panel1->Height = 120;
    EXPECT_EQ(form->resizes, 1);
    char16_t key = u'中';
    form->Edit1->OnKeyPress(form->Edit1, key);
    EXPECT_EQ(form->lastKey, u'中');
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST(LayoutReader, EachLoadErrorSaysWhatAndWhere) {
    const std::string base = kReaderLayout;
    struct Case {
        std::string layout;
        std::string message;
    } cases[] = {
        {Replace(base, "TSpeedButton", "TFoo"), "Class TFoo not found"},
        {Replace(base, "ParentFont = False", "Foo = 1"),
         "Error reading Panel1.Foo: Property Foo does not exist"},
        {Replace(base, "OnResize = PanelResize", "OnFoo = PanelResize"),
         "Error reading Panel1.OnFoo: Property OnFoo does not exist"},
        {Replace(base, "OnResize = PanelResize", "OnResize = Foo"),
         "Error reading Panel1.OnResize: Invalid property value: handler Foo not found"},
        {Replace(base, "OnKeyPress = EditKeyPress", "OnKeyPress = PanelResize"),
         "Error reading Edit1.OnKeyPress: Invalid property value: handler PanelResize is of the "
         "wrong type"},
        {Replace(base, "object Edit1: TEdit", "object Edit1: TLabel"),
         "Error reading ReaderForm.Edit1: Field Edit1 is not of class TLabel"},
        {Replace(base, "Align = alTop", "Align = alSideways"),
         "Error reading Panel1.Align: Invalid property value"},
        {Replace(base, "Caption = 'Go'", "Glyph.Data = {01000000}"),
         "Error reading SpeedButton1.Glyph.Data: Invalid glyph data: length beyond the data"},
        {Replace(base, "object ReaderForm: TReaderForm", "object ReaderForm: TOtherForm"),
         "Error reading layout: it describes a TOtherForm, not a TReaderForm"},
        {Replace(base, "Left = 4", "Left = 'four'"),
         "Error reading Label1.Left: Invalid property value"},
    };
    for (const Case& c : cases) {
        TFormClassInfo info = ReaderInfo(c.layout.c_str());
        std::unique_ptr<TReaderForm> form(new TReaderForm(nullptr));
        try {
            form->ReadLayout(info);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message, c.message);
        }
        // What was created before the failure is gone again, and no field points at it.
        EXPECT_TRUE(form->Components().empty()) << c.message;
        EXPECT_EQ(form->Panel1, nullptr) << c.message;
    }
}

} // namespace
