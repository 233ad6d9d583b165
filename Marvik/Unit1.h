#pragma once
// The main window: its components, as the stored layout names them, and its handlers.
#include "ADOQuery.h"
#include "Buttons.h"
#include "DBCtrls.h"
#include "DBGrids.h"
#include "DataSource.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Field.h"
#include "Forms.h"
#include "Mask.h"
#include "StdCtrls.h"

#include <string>

class TForm1 : public TForm {
public: // published: the components of the layout
    TPanel* Panel1;
    TSplitter* Splitter1;
    TSplitter* Splitter2;
    TPanel* Panel2;
    TSpeedButton* SpeedButton1;
    TSpeedButton* SpeedButton2;
    TSpeedButton* SpeedButton3;
    TGroupBox* GroupBox1;
    TLabel* Label3;
    TLabel* Label4;
    TLabel* Label6;
    TEdit* Edit2;
    TEdit* Edit3;
    TMaskEdit* MaskEdit1;
    TGroupBox* GroupBox2;
    TLabel* Label7;
    TLabel* Label9;
    TComboBox* ComboBox1;
    TComboBox* ComboBox2;
    TPanel* Panel3;
    TLabel* Label1;
    TLabel* Label2;
    TEdit* Edit1;
    TDBEdit* DBEdit1;
    TDBNavigator* DBNavigator1;
    TPanel* Panel4;
    TDBGrid* DBGrid1;
    TADOConnection* ADOConnection1;
    TADOQuery* ADOQuery1;
    TSmallintField* ADOQuery1DSDesigner;
    TWideStringField* ADOQuery1DSDesigner2;
    TWideStringField* ADOQuery1DSDesigner3;
    TWideStringField* ADOQuery1DSDesigner4;
    TWideStringField* ADOQuery1DSDesigner5;
    TWideStringField* ADOQuery1DSDesigner6;
    TWideStringField* ADOQuery1DSDesigner7;
    TFloatField* ADOQuery1DSDesigner8;
    TFloatField* ADOQuery1DSDesigner9;
    TFloatField* ADOQuery1DSDesigner10;
    TFloatField* ADOQuery1DSDesigner11;
    TFloatField* ADOQuery1DSDesigner12;
    TDateTimeField* ADOQuery1DSDesigner13;
    TWideStringField* ADOQuery1DSDesigner14;
    TDataSource* DataSource1;
    TADOConnection* ADOConnection2;
    TADOQuery* ADOQuery2;
    TADOQuery* ADOQuery3;
    TOpenDialog* OpenDialog1;

public: // published: the handlers the layout binds by name
    void FormCreate(TObject* Sender);
    void Panel2Resize(TObject* Sender);
    void Panel3Resize(TObject* Sender);
    void SpeedButton1Click(TObject* Sender);
    void ComboBox1Change(TObject* Sender);
    void ComboBox2Change(TObject* Sender);
    void Edit1KeyPress(TObject* Sender, char16_t& Key);
    void DBEdit1KeyPress(TObject* Sender, char16_t& Key);
    void ADOQuery1DSDesigner11Change(TField* Sender);
    void DBGrid1DrawColumnCell(TObject* Sender, const TRect& Rect, int DataCol, TColumn* Column,
                               TGridDrawState State);
    void DBGrid1TitleClick(TColumn* Column);
    void SpeedButton2Click(TObject* Sender);
    void SpeedButton3Click(TObject* Sender);

    explicit TForm1(TComponent* Owner);
};

extern TForm1* Form1;

// The form unit's texts: the accounting connection string in pieces, and the stock query.
extern std::string ConnectionText;
extern std::string ServerConnectionText;
extern std::string SystemCatalogText;
extern std::string AccountCatalogText;
extern std::string StockQueryText;
