/*
 * Implements TGLSurface over a borrowed QWindow and an owned QOpenGLContext. CreateContext must
 * run first: it sets up the window's surface, creates the native window, then creates the context
 * and makes it current. Only after all of that succeeds is context_ set. Until then, MakeCurrent
 * returns false, SwapBuffers does nothing and SwapInterval gives nullopt. ReleaseContext, which
 * the destructor also runs, returns the surface to that state.
 */
#include "qt_gl_surface.h"

#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>

TQtGLSurface::TQtGLSurface(QWindow* window) : window_(window) {}

TQtGLSurface::~TQtGLSurface() {
    ReleaseContext();
}

bool TQtGLSurface::CreateContext(const TPixelFormatRequest& request) {
    if (window_ == nullptr) return false;
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setRedBufferSize(request.ColorBits);
    format.setGreenBufferSize(request.ColorBits);
    format.setBlueBufferSize(request.ColorBits);
    format.setAlphaBufferSize(request.AlphaBits);
    format.setDepthBufferSize(request.DepthBits);
    format.setStencilBufferSize(request.StencilBits);
    format.setSwapBehavior(request.DoubleBuffer ? QSurfaceFormat::DoubleBuffer
                                                : QSurfaceFormat::SingleBuffer);
    format.setSwapInterval(0); // frames are not held back for the display
    // The window's surface type and format must be set before create(), or the native window would
    // not get them. The context gets the same format, so the two match.
    window_->setSurfaceType(QSurface::OpenGLSurface);
    window_->setFormat(format);
    window_->create();

    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    // On either failure the local unique_ptr destroys the new context, and context_ is left as it
    // was.
    if (!context->create()) return false;
    if (!context->makeCurrent(window_)) return false;
    context_ = std::move(context);
    return true;
}

bool TQtGLSurface::MakeCurrent() {
    // False before a successful CreateContext or after ReleaseContext.
    return context_ && context_->makeCurrent(window_);
}

void TQtGLSurface::ReleaseContext() {
    if (!context_) return;
    context_->doneCurrent();
    context_.reset();
}

void TQtGLSurface::SwapBuffers() {
    if (context_) context_->swapBuffers(window_);
}

std::optional<int> TQtGLSurface::SwapInterval() {
    if (!context_) return std::nullopt;
    return context_->format().swapInterval();
}

void TQtGLSurface::SetSwapInterval(int) {}
