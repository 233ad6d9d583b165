#pragma once
// Shared by the widget tests: a recorder that answers every dialog, and input helpers.
#include "Dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

// Installs itself as the dialog hook for its lifetime.
class DialogRecorder {
public:
    DialogRecorder() {
        SetDialogHook([this](const TDialogRequest& r) {
            requests.push_back(r);
            return answer;
        });
    }
    ~DialogRecorder() { SetDialogHook(nullptr); }
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& r : requests)
            out.push_back(r.text);
        return out;
    }

    std::vector<TDialogRequest> requests;
    int answer = IDOK;
};

inline void Settle() {
    QCoreApplication::processEvents();
}

// Shows a window and makes it the active one, as the desktop would.
inline bool ShowActive(QWidget* w) {
    w->show();
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

// Sends one key press and release carrying `text`, as a keyboard or an input method would.
inline void SendText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}
