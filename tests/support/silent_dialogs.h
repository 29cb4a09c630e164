// silent_dialogs: the window's dialogs and cursor for window tests that ask the user nothing.
// Header only: the window tests that include it link the window.
#pragma once

#include "DialogsAndCursor.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QString>

// Any question or error box fails the test; the file dialogs are cancelled. A test whose
// window may ask where a scene goes overrides AskScenePlacement.
class SilentDialogs : public TUserDialogs {
  public:
    TAnswer AskYesNoCancel(QWidget*, const QString& text, const QString&, TAnswer) override {
        ADD_FAILURE() << "unexpected question " << text.toStdString();
        return TAnswer::Cancel;
    }
    void ShowError(QWidget*, const QString& text, const QString&, const QString& detail) override {
        ADD_FAILURE() << "unexpected error " << text.toStdString() << " " << detail.toStdString();
    }
    void ShowAbout(QWidget*, const QString&, const QString&) override {}
    bool RunOpenDialog(QWidget*, TFileDialog&) override { return false; }
    bool RunSaveDialog(QWidget*, TFileDialog&) override { return false; }
    bool AskScenePlacement(QWidget*, const QString&, const QString&, ModelPlacement&) override {
        ADD_FAILURE() << "unexpected scene placement question";
        return false;
    }
};

// A cursor that stays where it is.
class StillCursor : public TScreenCursor {
  public:
    QPoint Pos() const override { return {}; }
    void SetPos(QPoint) override {}
    void Hide(QWindow*) override {}
    void Restore(QWindow*) override {}
};
