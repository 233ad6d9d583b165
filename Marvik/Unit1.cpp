#include "Unit1.h"

#include "ConnectionString.h"
#include "DataProtection.h"
#include "Files.h"
#include "LocalTime.h"
#include "SysUtils.h"

#include <optional>

TForm1* Form1 = nullptr;

extern const char TFORM1_RESOURCE[];

// The published members, as the stored layout names them.
static TFormClassRegistration<TForm1>
    TForm1Class("TForm1", TFORM1_RESOURCE,
                {
                    Published("Panel1", &TForm1::Panel1),
                    Published("Splitter1", &TForm1::Splitter1),
                    Published("Splitter2", &TForm1::Splitter2),
                    Published("Panel2", &TForm1::Panel2),
                    Published("SpeedButton1", &TForm1::SpeedButton1),
                    Published("SpeedButton2", &TForm1::SpeedButton2),
                    Published("SpeedButton3", &TForm1::SpeedButton3),
                    Published("GroupBox1", &TForm1::GroupBox1),
                    Published("Label3", &TForm1::Label3),
                    Published("Label4", &TForm1::Label4),
                    Published("Label6", &TForm1::Label6),
                    Published("Edit2", &TForm1::Edit2),
                    Published("Edit3", &TForm1::Edit3),
                    Published("MaskEdit1", &TForm1::MaskEdit1),
                    Published("GroupBox2", &TForm1::GroupBox2),
                    Published("Label7", &TForm1::Label7),
                    Published("Label9", &TForm1::Label9),
                    Published("ComboBox1", &TForm1::ComboBox1),
                    Published("ComboBox2", &TForm1::ComboBox2),
                    Published("Panel3", &TForm1::Panel3),
                    Published("Label1", &TForm1::Label1),
                    Published("Label2", &TForm1::Label2),
                    Published("Edit1", &TForm1::Edit1),
                    Published("DBEdit1", &TForm1::DBEdit1),
                    Published("DBNavigator1", &TForm1::DBNavigator1),
                    Published("Panel4", &TForm1::Panel4),
                    Published("DBGrid1", &TForm1::DBGrid1),
                    Published("ADOConnection1", &TForm1::ADOConnection1),
                    Published("ADOQuery1", &TForm1::ADOQuery1),
                    Published("ADOQuery1DSDesigner", &TForm1::ADOQuery1DSDesigner),
                    Published("ADOQuery1DSDesigner2", &TForm1::ADOQuery1DSDesigner2),
                    Published("ADOQuery1DSDesigner3", &TForm1::ADOQuery1DSDesigner3),
                    Published("ADOQuery1DSDesigner4", &TForm1::ADOQuery1DSDesigner4),
                    Published("ADOQuery1DSDesigner5", &TForm1::ADOQuery1DSDesigner5),
                    Published("ADOQuery1DSDesigner6", &TForm1::ADOQuery1DSDesigner6),
                    Published("ADOQuery1DSDesigner7", &TForm1::ADOQuery1DSDesigner7),
                    Published("ADOQuery1DSDesigner8", &TForm1::ADOQuery1DSDesigner8),
                    Published("ADOQuery1DSDesigner9", &TForm1::ADOQuery1DSDesigner9),
                    Published("ADOQuery1DSDesigner10", &TForm1::ADOQuery1DSDesigner10),
                    Published("ADOQuery1DSDesigner11", &TForm1::ADOQuery1DSDesigner11),
                    Published("ADOQuery1DSDesigner12", &TForm1::ADOQuery1DSDesigner12),
                    Published("ADOQuery1DSDesigner13", &TForm1::ADOQuery1DSDesigner13),
                    Published("ADOQuery1DSDesigner14", &TForm1::ADOQuery1DSDesigner14),
                    Published("DataSource1", &TForm1::DataSource1),
                    Published("ADOConnection2", &TForm1::ADOConnection2),
                    Published("ADOQuery2", &TForm1::ADOQuery2),
                    Published("ADOQuery3", &TForm1::ADOQuery3),
                    Published("OpenDialog1", &TForm1::OpenDialog1),
                    Published("FormCreate", &TForm1::FormCreate),
                    Published("Panel2Resize", &TForm1::Panel2Resize),
                    Published("Panel3Resize", &TForm1::Panel3Resize),
                    Published("SpeedButton1Click", &TForm1::SpeedButton1Click),
                    Published("ComboBox1Change", &TForm1::ComboBox1Change),
                    Published("ComboBox2Change", &TForm1::ComboBox2Change),
                    Published("Edit1KeyPress", &TForm1::Edit1KeyPress),
                    Published("DBEdit1KeyPress", &TForm1::DBEdit1KeyPress),
                    Published("ADOQuery1DSDesigner11Change", &TForm1::ADOQuery1DSDesigner11Change),
                    Published("DBGrid1DrawColumnCell", &TForm1::DBGrid1DrawColumnCell),
                    Published("DBGrid1TitleClick", &TForm1::DBGrid1TitleClick),
                    Published("SpeedButton2Click", &TForm1::SpeedButton2Click),
                    Published("SpeedButton3Click", &TForm1::SpeedButton3Click),
                });

std::string ConnectionText;
std::string ServerConnectionText;
std::string SystemCatalogText;
std::string AccountCatalogText;
std::string StockQueryText;

namespace {
// A control in a bar: both halves truncate separately, as the layout has always done.
void Centre(TControl* Control, TControl* Bar) {
    Control->Top = Bar->Height / 2 - Control->Height / 2;
}

// The fields of a stock-take row, in their order.
const char* const kRowFields[] = {"序号",     "仓库名称", "货品编码", "条形码", "货品名称",
                                  "规格",     "计量单位", "库存数量", "单价",   "金额",
                                  "盘点数量", "差额",     "时间",     "操作员"};

// Characters that a file name cannot hold become "_".
std::string FileNamePart(const std::string& name) {
    std::string out;
    for (unsigned char c : name)
        out += (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
                c == '<' || c == '>' || c == '|')
                   ? '_'
                   : static_cast<char>(c);
    return out;
}

// A query's statement is its one line: the list is cleared, then given the line.
void GiveStatement(TADOQuery* Query, const std::string& Statement) {
    Query->Close();
    Query->SQL()->Clear();
    Query->SQL()->Add(Statement);
}

// Appends one column of every row of a list statement to a choice box (NULL as "").
void AppendNames(TADOQuery* Query, TADOConnection* Connection, const std::string& Statement,
                 const std::string& Column, TComboBox* Box) {
    Query->Connection = Connection;
    GiveStatement(Query, Statement);
    Query->Open();
    while (!Query->Eof()) {
        Box->Items->Add(VarToStr(Query->FieldValues[Column]));
        Query->Next();
    }
    Query->Close();
}

// A query of the form's own over the settings table, open.
TADOQuery* OpenSettings(TForm1* Form) {
    TADOQuery* Settings = new TADOQuery(Form);
    Settings->Connection = Form->ADOConnection1;
    GiveStatement(Settings, "select * from 服务器");
    Settings->Open();
    return Settings;
}

std::string TwoDigits(int value) {
    return value <= 9 ? "0" + IntToStr(value) : IntToStr(value);
}
} // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {}

void TForm1::FormCreate(TObject* Sender) {
    (void)Sender;
    ADOQuery1DSDesigner->DisplayWidth = 6;
    ADOQuery1DSDesigner2->DisplayWidth = 10;
    ADOQuery1DSDesigner3->DisplayWidth = 10;
    ADOQuery1DSDesigner4->DisplayWidth = 20;
    ADOQuery1DSDesigner5->DisplayWidth = 30;
    ADOQuery1DSDesigner6->DisplayWidth = 4;
    ADOQuery1DSDesigner7->DisplayWidth = 8;
    ADOQuery1DSDesigner8->DisplayWidth = 8;
    ADOQuery1DSDesigner9->DisplayWidth = 8;
    ADOQuery1DSDesigner10->DisplayWidth = 8;
    ADOQuery1DSDesigner11->DisplayWidth = 8;
    ADOQuery1DSDesigner12->DisplayWidth = 8;
    ADOQuery1DSDesigner13->DisplayWidth = 20;
    ADOQuery1DSDesigner14->DisplayWidth = 6;

    Centre(SpeedButton1, Panel2);
    Centre(SpeedButton2, Panel2);
    Centre(SpeedButton3, Panel2);
    Centre(Label1, Panel3);
    Centre(Edit1, Panel3);
    Centre(Label2, Panel3);
    Centre(DBEdit1, Panel3);
    Centre(GroupBox1, Panel2);
    Centre(GroupBox2, Panel2);
    Centre(DBNavigator1, Panel3);

    Edit1->Enabled = false;
    DBEdit1->Enabled = false;
    Label7->Enabled = false;
    ComboBox1->Enabled = false;
    Label9->Enabled = false;
    ComboBox2->Enabled = false;

    ADOConnection1->Connected = true;

    TADOQuery* Settings = OpenSettings(this);
    if (!Settings->Eof()) {
        Edit2->Text = VarToStr(Settings->FieldValues["ServerAddr"]);
        Edit3->Text = VarToStr(Settings->FieldValues["ServerUser"]);
        // A value that is not in protected form is the password itself.
        std::string stored = VarToStr(Settings->FieldValues["ServerPassword"]);
        std::optional<std::string> password = UnprotectText(stored);
        MaskEdit1->Text = password ? *password : stored;
    }
    Settings->Close();
    delete Settings;
}

void TForm1::Panel2Resize(TObject* Sender) {
    (void)Sender;
    if (Panel2->Height < 76) Panel2->Height = 76;
    Centre(SpeedButton1, Panel2);
    Centre(SpeedButton2, Panel2);
    Centre(SpeedButton3, Panel2);
    Centre(GroupBox1, Panel2);
    Centre(GroupBox2, Panel2);
}

void TForm1::Panel3Resize(TObject* Sender) {
    (void)Sender;
    if (Panel3->Height < 72) Panel3->Height = 72;
    Centre(Label1, Panel3);
    Centre(Edit1, Panel3);
    Centre(Label2, Panel3);
    Centre(DBEdit1, Panel3);
    Centre(DBNavigator1, Panel3);
}

void TForm1::SpeedButton1Click(TObject* Sender) {
    (void)Sender;
    if (Edit2->Text == "") {
        MessageBoxA(Handle(), "服务器地址不能为空！", "信息提示", MB_OK);
        Edit2->SetFocus();
        return;
    }
    if (Edit3->Text == "") {
        MessageBoxA(Handle(), "服务器用户不能为空！", "信息提示", MB_OK);
        Edit3->SetFocus();
        return;
    }
    SystemCatalogText = ";Initial Catalog=VU11201R_EZEruviv";
    ServerConnectionText = "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=" +
                           QuoteConnectionValue(Edit2->Text) +
                           ";User ID=" + QuoteConnectionValue(Edit3->Text) +
                           ";Password=" + QuoteConnectionValue(MaskEdit1->Text);
    ConnectionText = ServerConnectionText + SystemCatalogText;
    if (ADOConnection2->Connected) return;
    ADOConnection2->ConnectionString = ConnectionText;
    try {
        ADOConnection2->Connected = true;

        AppendNames(ADOQuery2, ADOConnection2, "select * from ACCSET", "ACCSETName", ComboBox1);

        ADOConnection1->Connected = true;
        TADOQuery* Settings = OpenSettings(this);
        Settings->First();
        Settings->Edit();
        Settings->FieldValues["ServerAddr"] = Variant(Edit2->Text());
        Settings->FieldValues["ServerUser"] = Variant(Edit3->Text());
        Settings->FieldValues["ServerPassword"] = Variant(ProtectText(MaskEdit1->Text));
        Settings->Post();
        Settings->Close();
        delete Settings;

        Label7->Enabled = true;
        ComboBox1->Enabled = true;
    } catch (...) {
        ShowMessage("连接失败，请重试");
    }
}

void TForm1::ComboBox1Change(TObject* Sender) {
    (void)Sender;
    AccountCatalogText =
        ";Initial Catalog=" + QuoteConnectionValue("QV11201N_" + ComboBox1->Text());
    ConnectionText = ServerConnectionText + AccountCatalogText;
    ADOConnection2->Connected = false;
    ADOConnection2->ConnectionString = ConnectionText;
    ADOConnection2->Connected = true;

    AppendNames(ADOQuery2, ADOConnection2, "select * from store", "name", ComboBox2);

    Label7->Enabled = false;
    ComboBox1->Enabled = false;
    Label9->Enabled = true;
    ComboBox2->Enabled = true;
}

void TForm1::ComboBox2Change(TObject* Sender) {
    (void)Sender;
    // Only the choice of a listed warehouse imports: editing the text would empty the
    // operator's counts at every keystroke.
    if (ComboBox2->ItemIndex < 0) return;

    ADOQuery3->Connection = ADOConnection2;
    StockQueryText =
        "select store.name as ckm,goods.code,goodsunit.barcode,goods.name,goods.specs,goods.unit,"
        "onhand.onhand,goods.aprice from store,onhand,goodsunit,goods where "
        "store.storeid=onhand.storeid and onhand.goodsid=goods.goodsid and "
        "onhand.goodsid=goodsunit.goodsid and onhand.onhand>0 and store.name=:name";
    GiveStatement(ADOQuery3, StockQueryText);
    ADOQuery3->Parameters()->ParamByName("name")->Value = Variant(ComboBox2->Text());
    ADOQuery3->Open();

    ADOConnection1->Connected = true;
    ADOQuery1->Connection = ADOConnection1;
    // One transaction for emptying the table and the whole import, committed also when it
    // stops part-way, so that the rows stored before a failure stay; a crash before its end
    // leaves the previous stock-take as it was.
    ADOConnection1->BeginTrans();
    try {
        GiveStatement(ADOQuery1, "delete from 分仓库存表");
        ADOQuery1->ExecSQL();
        GiveStatement(ADOQuery1, "select * from 分仓库存表");
        ADOQuery1->Open();
    } catch (...) {
        ADOConnection1->CommitTrans();
        throw;
    }

    for (int i = 0; i < ADOQuery1->FieldCount(); i++)
        DBGrid1->Columns->Items[i]->Title->Alignment = taCenter;

    ADOQuery1->DisableControls();
    try {
        int No = 1;
        while (ADOQuery3->RecordCount() >= No) {
            ADOQuery1->Edit();
            ADOQuery1->FieldValues["序号"] = Variant(No);
            ADOQuery1->FieldValues["仓库名称"] = ADOQuery3->FieldValues["ckm"];
            ADOQuery1->FieldValues["货品编码"] = ADOQuery3->FieldValues["code"];
            ADOQuery1->FieldValues["条形码"] = ADOQuery3->FieldValues["barcode"];
            ADOQuery1->FieldValues["货品名称"] = ADOQuery3->FieldValues["name"];
            ADOQuery1->FieldValues["规格"] = ADOQuery3->FieldValues["specs"];
            ADOQuery1->FieldValues["计量单位"] = ADOQuery3->FieldValues["unit"];
            ADOQuery1->FieldValues["库存数量"] = ADOQuery3->FieldValues["onhand"];
            ADOQuery1->FieldValues["单价"] = ADOQuery3->FieldValues["aprice"];
            ADOQuery1->FieldValues["金额"] =
                ADOQuery3->FieldValues["onhand"] * ADOQuery3->FieldValues["aprice"];
            ADOQuery1->FieldValues["差额"] = ADOQuery3->FieldValues["onhand"];
            ADOQuery1->Append();
            ADOQuery3->Next();
            No++;
        }
        ADOQuery1->First();
    } catch (...) {
        // The row being filled is dropped: the table holds exactly the rows stored before it.
        ADOQuery1->Cancel();
        ADOQuery1->EnableControls();
        ADOConnection1->CommitTrans();
        throw;
    }
    ADOQuery1->EnableControls();
    ADOConnection1->CommitTrans();

    Edit1->Enabled = true;
    Edit1->SetFocus();
}

void TForm1::Edit1KeyPress(TObject* Sender, char16_t& Key) {
    (void)Sender;
    if (Key != 13) return;
    if (ADOQuery1->Locate("条形码", Variant(Edit1->Text()), TLocateOptions() << loPartialKey)) {
        DBEdit1->Enabled = true;
        DBEdit1->SetFocus();
        ADOQuery1->Edit();
    } else {
        MessageBoxA(Handle(), "没有此物资条形码，该商品不在库存表中！", "信息提示", MB_OK);
        Edit1->Text = "";
        Edit1->SetFocus();
    }
}

void TForm1::DBEdit1KeyPress(TObject* Sender, char16_t& Key) {
    (void)Sender;
    if (Key != 13) return;
    // Nothing to count in an empty table: no empty row is stored.
    if (ADOQuery1->Active() && ADOQuery1->RecordCount() == 0) {
        ADOQuery1->Cancel();
        return;
    }
    ADOQuery1->Edit();
    ADOQuery1->Post();
    Edit1->Text = "";
    Edit1->SetFocus();
}

void TForm1::ADOQuery1DSDesigner11Change(TField* Sender) {
    (void)Sender;
    ADOQuery1DSDesigner12->SetAsFloat(ADOQuery1DSDesigner8->AsFloat() -
                                      ADOQuery1DSDesigner11->AsFloat());
}

void TForm1::DBGrid1DrawColumnCell(TObject* Sender, const TRect& Rect, int DataCol, TColumn* Column,
                                   TGridDrawState State) {
    (void)Sender;
    if (VarToStr(ADOQuery1->FieldValues["条形码"]) == Edit1->Text()) {
        DBGrid1->Canvas->Brush->Color = clGradientInactiveCaption;
        DBGrid1->DefaultDrawColumnCell(Rect, DataCol, Column, State);
    }
}

void TForm1::DBGrid1TitleClick(TColumn* Column) {
    bool Ascending = DBGrid1->Tag == 0;
    ADOQuery1->Sort = Column->FieldName + (Ascending ? " ASC" : " DESC");
    std::string Title = Trim(Column->Title->Caption);
    if (Title.find("▽") != std::string::npos || Title.find("△") != std::string::npos)
        Title = Copy(Title, 1, Length(Title) - 2);
    Column->Title->Caption = Title + (Ascending ? " △" : " ▽");
    Column->Font->SetColor(Ascending ? clBlack : clGreen);
    DBGrid1->Tag = Ascending ? 1 : 0;
}

void TForm1::SpeedButton2Click(TObject* Sender) {
    (void)Sender;
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    std::string Folder = IntToStr(Now.wYear) + "年" + IntToStr(Now.wMonth) + "月";
    std::string Path = Folder + "/" + FileNamePart(ComboBox2->Text) + "库存" + IntToStr(Now.wYear) +
                       TwoDigits(Now.wMonth) + TwoDigits(Now.wDay) + TwoDigits(Now.wHour) +
                       TwoDigits(Now.wMinute) + TwoDigits(Now.wSecond) + ".xls";
    if (!ADOQuery1->Active() || ADOQuery1->RecordCount() < 1) return;
    if (!DirectoryExists(Folder)) CreateDir(Folder);
    CopyFileA("PDtemplet", Path.c_str(), false);

    TADOQuery* Sheet = new TADOQuery(this);
    Sheet->ConnectionString =
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + QuoteConnectionValue(Path) +
        ";Extended Properties=Excel 8.0;Persist Security Info=False";
    GiveStatement(Sheet, "select * from [Sheet1$]");
    Sheet->Open();
    ADOQuery1->First();
    // Stepping through the rows for the sheet need not move the grid and the count edit.
    ADOQuery1->DisableControls();
    try {
        Sheet->Edit();
        for (const char* Name : kRowFields)
            Sheet->FieldValues[Name] = ADOQuery1->FieldValues[Name];
        int i = 1;
        while (ADOQuery1->RecordCount() > i) {
            ADOQuery1->Next();
            Sheet->Insert();
            for (const char* Name : kRowFields)
                Sheet->FieldValues[Name] = ADOQuery1->FieldValues[Name];
            i++;
        }
        Sheet->Post();
    } catch (...) {
        ADOQuery1->EnableControls();
        throw;
    }
    ADOQuery1->EnableControls();
    Sheet->Close();
    delete Sheet;
    ADOQuery1->First();
}

void TForm1::SpeedButton3Click(TObject* Sender) {
    (void)Sender;
    ADOQuery1->Close();
    ADOConnection1->Connected = false;
    ADOConnection2->Connected = false;
    Form1->Close();
}
