object Form1: TForm1
  Left = 297
  Top = 24
  Width = 1024
  Height = 520
  Caption = 'Quorvel'
  Color = clBtnFace
  Font.Charset = GB2312_CHARSET
  Font.Color = clWindowText
  Font.Height = -13
  Font.Name = '宋体'
  Font.Style = []
  OldCreateOrder = False
  WindowState = wsMaximized
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 1016
    Height = 493
    Align = alClient
    TabOrder = 0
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
      TabOrder = 0
      OnResize = Panel2Resize
      object SpeedButton1: TSpeedButton
        Left = 752
        Top = 6
        Width = 81
        Height = 69
        Caption = '连接服务器'
        Flat = True
        Layout = blGlyphTop
        Glyph.Resource = 'connect'
        OnClick = SpeedButton1Click
      end
      object SpeedButton2: TSpeedButton
        Left = 833
        Top = 6
        Width = 81
        Height = 69
        Caption = '导出盘点表'
        Flat = True
        Layout = blGlyphTop
        Glyph.Resource = 'export'
        OnClick = SpeedButton2Click
      end
      object SpeedButton3: TSpeedButton
        Left = 914
        Top = 6
        Width = 81
        Height = 69
        Caption = '关闭退出'
        Flat = True
        Layout = blGlyphTop
        Glyph.Resource = 'close'
        OnClick = SpeedButton3Click
      end
      object GroupBox1: TGroupBox
        Left = 8
        Top = 8
        Width = 545
        Height = 65
        Caption = '数据库参数'
        TabOrder = 0
        object Label3: TLabel
          Left = 24
          Top = 32
          Width = 78
          Height = 13
          Caption = '服务器地址：'
        end
        object Label4: TLabel
          Left = 232
          Top = 32
          Width = 78
          Height = 13
          Caption = '服务器用户：'
        end
        object Label6: TLabel
          Left = 392
          Top = 32
          Width = 78
          Height = 13
          Caption = '服务器密码：'
        end
        object Edit2: TEdit
          Left = 104
          Top = 28
          Width = 113
          Height = 21
          TabOrder = 0
        end
        object Edit3: TEdit
          Left = 304
          Top = 28
          Width = 65
          Height = 21
          PasswordChar = '*'
          TabOrder = 1
        end
        object MaskEdit1: TMaskEdit
          Left = 472
          Top = 28
          Width = 65
          Height = 21
          PasswordChar = '*'
          TabOrder = 2
        end
      end
      object GroupBox2: TGroupBox
        Left = 560
        Top = 8
        Width = 185
        Height = 65
        Caption = '账套/仓库'
        TabOrder = 1
        object Label7: TLabel
          Left = 8
          Top = 24
          Width = 65
          Height = 13
          Caption = '选择账套：'
        end
        object Label9: TLabel
          Left = 8
          Top = 43
          Width = 65
          Height = 13
          Caption = '选择仓库：'
        end
        object ComboBox1: TComboBox
          Left = 72
          Top = 20
          Width = 105
          Height = 21
          ItemHeight = 13
          TabOrder = 0
          OnChange = ComboBox1Change
        end
        object ComboBox2: TComboBox
          Left = 72
          Top = 40
          Width = 105
          Height = 21
          ItemHeight = 13
          TabOrder = 1
          OnChange = ComboBox2Change
        end
      end
    end
    object Panel3: TPanel
      Left = 1
      Top = 407
      Width = 1014
      Height = 85
      Align = alBottom
      Font.Charset = GB2312_CHARSET
      Font.Color = clWindowText
      Font.Height = -27
      Font.Name = '宋体'
      Font.Style = []
      ParentFont = False
      TabOrder = 2
      OnResize = Panel3Resize
      object Label1: TLabel
        Left = 16
        Top = 29
        Width = 135
        Height = 27
        Caption = '商品条码：'
      end
      object Label2: TLabel
        Left = 416
        Top = 29
        Width = 135
        Height = 27
        Caption = '实际数量：'
      end
      object Edit1: TEdit
        Left = 152
        Top = 25
        Width = 233
        Height = 35
        TabOrder = 0
        OnKeyPress = Edit1KeyPress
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
    object Panel4: TPanel
      Left = 1
      Top = 84
      Width = 1014
      Height = 320
      Align = alClient
      TabOrder = 1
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
    end
  end
  object ADOConnection1: TADOConnection
    ConnectionString = 'Provider=Microsoft.Jet.OLEDB.4.0;Password="";User ID=Admin;Data Source=pdtable;Mode=Share Deny None;Persist Security Info=True;Jet OLEDB:System database="";Jet OLEDB:Registry Path="";Jet OLEDB:Database Password="";Jet OLEDB:Engine Type=5;Jet OLEDB:Database Locking Mode=1;Jet OLEDB:Global Partial Bulk Ops=2;Jet OLEDB:Global Bulk Transactions=1;Jet OLEDB:New Database Password="";Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;Jet OLEDB:Don''t Copy Locale on Compact=False;Jet OLEDB:Compact Without Replica Repair=False;Jet OLEDB:SFP=False'
    LoginPrompt = False
    Provider = 'Microsoft.Jet.OLEDB.4.0'
    Left = 32
    Top = 160
  end
  object ADOQuery1: TADOQuery
    Connection = ADOConnection1
    CursorType = ctStatic
    Parameters = <>
    SQL.Strings = (
      'select * from 分仓库存表')
    Left = 64
    Top = 160
    object ADOQuery1DSDesigner: TSmallintField
      FieldName = '序号'
    end
    object ADOQuery1DSDesigner2: TWideStringField
      FieldName = '仓库名称'
    end
    object ADOQuery1DSDesigner3: TWideStringField
      FieldName = '货品编码'
      Size = 10
    end
    object ADOQuery1DSDesigner4: TWideStringField
      FieldName = '条形码'
    end
    object ADOQuery1DSDesigner5: TWideStringField
      FieldName = '货品名称'
      Size = 50
    end
    object ADOQuery1DSDesigner6: TWideStringField
      FieldName = '规格'
      Size = 50
    end
    object ADOQuery1DSDesigner7: TWideStringField
      FieldName = '计量单位'
      Size = 10
    end
    object ADOQuery1DSDesigner8: TFloatField
      FieldName = '库存数量'
    end
    object ADOQuery1DSDesigner9: TFloatField
      FieldName = '单价'
    end
    object ADOQuery1DSDesigner10: TFloatField
      FieldName = '金额'
    end
    object ADOQuery1DSDesigner11: TFloatField
      FieldName = '盘点数量'
      OnChange = ADOQuery1DSDesigner11Change
    end
    object ADOQuery1DSDesigner12: TFloatField
      FieldName = '差额'
    end
    object ADOQuery1DSDesigner13: TDateTimeField
      FieldName = '时间'
    end
    object ADOQuery1DSDesigner14: TWideStringField
      FieldName = '操作员'
      Size = 8
    end
  end
  object DataSource1: TDataSource
    DataSet = ADOQuery1
    Left = 96
    Top = 160
  end
  object ADOConnection2: TADOConnection
    LoginPrompt = False
    Left = 128
    Top = 160
  end
  object ADOQuery2: TADOQuery
    Parameters = <>
    Left = 160
    Top = 160
  end
  object ADOQuery3: TADOQuery
    CursorType = ctStatic
    Parameters = <>
    Left = 192
    Top = 160
  end
  object OpenDialog1: TOpenDialog
    Left = 224
    Top = 160
  end
end
