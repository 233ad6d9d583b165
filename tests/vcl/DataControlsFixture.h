#pragma once
// A stock table in memory behind a data source, a window to put controls in, and a
// recorder for the dialogs the controls raise.
#include "DataSource.h"
#include "Dialogs.h"
#include "Field.h"
#include "MemoryDataSet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class DataControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_unique<TComponent>(nullptr);
        ds = new TMemoryDataSet(root.get());
        ds->Name = "ADOQuery1";
        ds->columns = {{"序号", TFieldType::ftSmallint, 0},
                       {"条形码", TFieldType::ftWideString, 20},
                       {"盘点数量", TFieldType::ftFloat, 0}};
        // Persistent fields, as the form declares them.
        seq = new TSmallintField(root.get());
        seq->FieldName = "序号";
        seq->DisplayWidth = 4;
        code = new TWideStringField(root.get());
        code->FieldName = "条形码";
        qty = new TFloatField(root.get());
        qty->FieldName = "盘点数量";
        for (TField* f :
             {static_cast<TField*>(seq), static_cast<TField*>(code), static_cast<TField*>(qty)})
            ds->AddPersistentField(f);
        source = new TDataSource(root.get());
        source->Name = "DataSource1";
        source->SetDataSet(ds);
        window = std::make_unique<QWidget>();
        window->resize(640, 400);
        dialogs.clear();
        answer = IDOK;
        SetDialogHook([this](const TDialogRequest& r) {
            dialogs.push_back(r);
            return answer;
        });
    }
    void TearDown() override {
        SetDialogHook(nullptr);
        window.reset();
        root.reset();
    }

    void AddRows(int n) {
        for (int i = 1; i <= n; ++i)
            ds->AddRow({Variant(i), Variant("69" + std::to_string(1000 + i)), Variant(i * 1.5)});
    }
    // Shows the window and gives it the input focus, as the desktop would.
    void ShowWindow() {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    static void Settle() { QCoreApplication::processEvents(); }
    // Types text into a widget one character at a time; characters beyond ASCII too.
    static void TypeInto(QWidget* w, const QString& text) {
        for (QChar c : text) {
            if (c.unicode() < 128) {
                QTest::keyClick(w, c.toLatin1());
            } else {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(w, &press);
                QApplication::sendEvent(w, &release);
            }
        }
    }
    std::vector<std::string> DialogTexts(TDialogKind kind) const {
        std::vector<std::string> out;
        for (auto& d : dialogs)
            if (d.kind == kind) out.push_back(d.text);
        return out;
    }

    std::unique_ptr<TComponent> root;
    TMemoryDataSet* ds = nullptr;
    TSmallintField* seq = nullptr;
    TWideStringField* code = nullptr;
    TFloatField* qty = nullptr;
    TDataSource* source = nullptr;
    std::unique_ptr<QWidget> window;
    std::vector<TDialogRequest> dialogs;
    int answer = IDOK;
};
