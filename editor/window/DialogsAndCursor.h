// DialogsAndCursor: what the main window asks of the user (the dialogs) and
// of the screen (the cursor), behind interfaces so that tests can answer in
// place of a person.
//
// TUserDialogs: message boxes, the unsaved-work prompt, the About box and the
// open and save file dialogs. TScreenCursor: the screen cursor's position and shape.
// The real implementations (QtUserDialogs, QtScreenCursor) use Qt; the window
// never calls Qt's dialogs or QCursor directly.
#pragma once

#include "ModelPlacement.h"

#include <QPoint>
#include <QString>

class QWidget;
class QWindow;

enum class TAnswer { Yes, No, Cancel };

// A file dialog's settings and the file name it remembers between runs.
struct TFileDialog {
    QString Filter;           // "Pelk Model File (*.pmf)"; several separated by ";;"
    QString DefaultExtension; // "pmf": added to a typed name without one
    bool FileMustExist = false;
    QString FileName; // the chosen (or remembered) file; empty when none
    // Where the dialog starts when FileName is empty (or relative); empty:
    // the working folder.
    QString Directory;
    // The dialog's title, what it does ("Export"); empty: the platform's own.
    QString Title;
};

class TUserDialogs {
  public:
    virtual ~TUserDialogs() = default;
    // A question with Yes, No and Cancel and the question icon; preferred is
    // the default button, the answer of a Return (Escape cancels).
    virtual TAnswer AskYesNoCancel(QWidget* owner, const QString& text, const QString& caption,
                                   TAnswer preferred) = 0;
    // An error box with OK and the error icon; detail may be empty.
    virtual void ShowError(QWidget* owner, const QString& text, const QString& caption,
                           const QString& detail) = 0;
    virtual void ShowAbout(QWidget* owner, const QString& caption, const QString& text) = 0;
    // Runs the dialog; true and dialog.FileName set when a file was chosen,
    // false (FileName kept) when cancelled.
    virtual bool RunOpenDialog(QWidget* owner, TFileDialog& dialog) = 0;
    virtual bool RunSaveDialog(QWidget* owner, TFileDialog& dialog) = 0;
    // The scene import's options before a scene is converted: its up axis,
    // scale or size to fit, and place (ModelPlacement.h), starting from
    // placement; sourceSize is the scene's size in its own units ("2 x 1 x
    // 0.5"), empty when not yet known. True with placement set to the choice
    // on Import, false (placement kept) on Cancel.
    virtual bool AskScenePlacement(QWidget* owner, const QString& scene, const QString& sourceSize,
                                   ModelPlacement& placement) = 0;
};

class TScreenCursor {
  public:
    virtual ~TScreenCursor() = default;
    virtual QPoint Pos() const = 0;
    virtual void SetPos(QPoint position) = 0;
    // Hides the cursor over `view` until Restore is called for it.
    virtual void Hide(QWindow* view) = 0;
    virtual void Restore(QWindow* view) = 0;
};

// The real ones.
class QtUserDialogs : public TUserDialogs {
  public:
    TAnswer AskYesNoCancel(QWidget* owner, const QString& text, const QString& caption,
                           TAnswer preferred) override;
    void ShowError(QWidget* owner, const QString& text, const QString& caption,
                   const QString& detail) override;
    void ShowAbout(QWidget* owner, const QString& caption, const QString& text) override;
    bool RunOpenDialog(QWidget* owner, TFileDialog& dialog) override;
    bool RunSaveDialog(QWidget* owner, TFileDialog& dialog) override;
    bool AskScenePlacement(QWidget* owner, const QString& scene, const QString& sourceSize,
                           ModelPlacement& placement) override;
};

class QtScreenCursor : public TScreenCursor {
  public:
    QPoint Pos() const override;
    void SetPos(QPoint position) override;
    void Hide(QWindow* view) override;
    void Restore(QWindow* view) override;
};
