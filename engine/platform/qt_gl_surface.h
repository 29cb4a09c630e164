// TQtGLSurface: the GL context of a Qt window (the editor's 3D view).
//
// Qt Gui only. The window is borrowed: it must outlive the surface. The
// context is created with the program's pixel format (TPixelFormatRequest) in
// a compatibility profile, so the fixed-function pipeline is there, and with
// a swap interval of 0. Qt fixes the interval when the context is created:
// SwapInterval reports the one the platform granted, and SetSwapInterval
// cannot change it afterwards (it does nothing).
#pragma once

#include "gl_surface.h"

#include <memory>

class QOpenGLContext;
class QWindow;

class TQtGLSurface : public TGLSurface {
  public:
    explicit TQtGLSurface(QWindow* window);
    ~TQtGLSurface() override;

    bool CreateContext(const TPixelFormatRequest& format) override;
    bool MakeCurrent() override;
    void ReleaseContext() override;
    void SwapBuffers() override;
    std::optional<int> SwapInterval() override;
    void SetSwapInterval(int interval) override;

  private:
    QWindow* window_;
    std::unique_ptr<QOpenGLContext> context_;
};
