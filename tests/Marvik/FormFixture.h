#pragma once
// Runs the real main window offscreen in a temporary working folder, with every
// dialog recorded and answered OK instead of waiting for a person.
#include "Dialogs.h"
#include "Forms.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes `pdtable` from the project's schema, then runs extra SQL on it.
    void MakePdtable(const std::string& extraSql = "");
    // Runs SQL against pdtable behind the program's back (a second user of the file).
    void Sql(const std::string& sql);
    // First column of the first row of a query, as text ("" for null, "<none>" without rows).
    std::string SqlValue(const std::string& sql);
    // The stock-take data set over pdtable, open, as a second process of the tool holds it.
    static TADOQuery* OpenStockTake(TComponent* owner);
    // Creates the form as the entry does and shows it.
    void StartForm();
    // Lets queued events and paints happen.
    static void Settle(int ms = 0);

    // Input as an operator gives it.
    static void Type(TControl* control, const QString& text);
    static void Key(TControl* control, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    static void Click(TControl* control, QPoint at = QPoint());

    std::vector<TDialogRequest> dialogs;
    std::filesystem::path dir;
    std::filesystem::path previousDir;
    // What the hook answers (IDOK or IDCANCEL).
    int answer = IDOK;
};
