// Camera faces over Qt Multimedia: the video input devices, a preview of
// the selected one in the face's window (covering it, the frame's aspect
// kept), and a frame on request, converted by Qt from whatever format the
// device gives.
//
// Frames come from the capture session's video sink, on whatever thread
// its back-end uses, and reach the GUI thread as queued signals: nothing
// else runs off the GUI thread. Waiting for a frame runs the event loop
// with a timer; the GUI thread never sleeps.
//
// Built without Qt Multimedia, no camera has a device.
#include "view/qt/ws/ws_qt.h"

#if KIV_QT_MULTIMEDIA
#include <QCamera>
#include <QCameraDevice>
#include <QDeadlineTimer>
#include <QEvent>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#endif

namespace kiv::qt {

#if KIV_QT_MULTIMEDIA
namespace {

constexpr char kViewName[] = "kiv-camera-view";

// The preview of one camera face: a child widget over the whole face that
// paints the newest frame and owns the capture. Mouse input goes through
// it to the face.
class CameraView : public QWidget {
 public:
  CameraView(QWidget* face, const QCameraDevice& device) : QWidget(face) {
    setObjectName(QLatin1String(kViewName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(face->rect());
    face->installEventFilter(this);
    camera_ = new QCamera(device, this);
    sink_ = new QVideoSink(this);
    session_ = new QMediaCaptureSession(this);
    session_->setCamera(camera_);
    session_->setVideoSink(sink_);
    QObject::connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
      if (!frame.isValid()) return;
      frame_ = frame;
      if (++frames_ == 1 && on_first_frame) on_first_frame(frame);
      update();
    });
    show();
    camera_->start();
  }

  // Told the first frame of the preview.
  std::function<void(const QVideoFrame&)> on_first_frame;

  bool failed() const { return camera_->error() != QCamera::NoError; }
  uint64_t frames() const { return frames_; }
  const QVideoFrame& frame() const { return frame_; }

  // The frame's aspect ratio as far as the device tells it before the
  // first frame; 0 when it does not.
  double ratio() const {
    QSize size = camera_->cameraFormat().resolution();
    if (size.isEmpty()) {
      const QList<QCameraFormat> formats = camera_->cameraDevice().videoFormats();
      if (!formats.isEmpty()) size = formats.first().resolution();
    }
    return size.isEmpty() ? 0.0 : static_cast<double>(size.width()) / size.height();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    if (!frame_.isValid()) return;
    QImage image = frame_.toImage();
    if (image.isNull() || image.height() == 0) return;
    kws::Rect r = kws::camera_fit(width(), height(), static_cast<double>(image.width()) / image.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(r.x, r.y, r.width, r.height), image);
  }

 private:
  QCamera* camera_ = nullptr;
  QVideoSink* sink_ = nullptr;
  QMediaCaptureSession* session_ = nullptr;
  QVideoFrame frame_;
  uint64_t frames_ = 0;
};

CameraView* camera_view(QWidget* face) {
  return static_cast<CameraView*>(face->findChild<QWidget*>(QLatin1String(kViewName), Qt::FindDirectChildrenOnly));
}

// The view ends at once (no more frames, hidden) and is deleted later: a
// frame wait may still hold it.
void end_view(CameraView* view) {
  view->on_first_frame = nullptr;
  view->hide();
  view->setObjectName(QString());
  view->deleteLater();
}

// A frame as a picture, converted by Qt whatever the device's format.
std::optional<kws::Image> image_of(const QVideoFrame& frame) {
  QImage image = frame.toImage().convertToFormat(QImage::Format_ARGB32);
  if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
  kws::Image out;
  out.width = static_cast<uint32_t>(image.width());
  out.height = static_cast<uint32_t>(image.height());
  out.pixels.resize(size_t{out.width} * out.height);
  for (uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + size_t{y} * out.width, image.constScanLine(static_cast<int>(y)), size_t{out.width} * 4);
  return out;
}

}  // namespace

std::vector<std::u16string> QtWindowSystem::camera_devices(kws::Id id) {
  Slot* s = find(id);
  std::vector<std::u16string> names;
  if (!s || s->kind != kws::Kind::kCamera) return names;
  for (const QCameraDevice& device : QMediaDevices::videoInputs()) names.push_back(device.description().toStdU16String());
  return names;
}

std::optional<double> QtWindowSystem::camera_open(kws::Id id, int32_t index) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s || s->kind != kws::Kind::kCamera) return std::nullopt;
  if (CameraView* old = camera_view(s->widget)) end_view(old);
  const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
  if (index < 0 || index >= devices.size()) return std::nullopt;
  auto* view = new CameraView(s->widget, devices[index]);
  if (view->failed()) {
    end_view(view);
    return std::nullopt;
  }
  view->on_first_frame = [this, id](const QVideoFrame& frame) {
    if (std::optional<kws::Image> image = image_of(frame)) camera_first_frame(id, *image);
  };
  return view->ratio();
}

void QtWindowSystem::camera_close(kws::Id id) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s || s->kind != kws::Kind::kCamera) return;
  if (CameraView* view = camera_view(s->widget)) end_view(view);
}

std::optional<kws::Image> QtWindowSystem::camera_frame(kws::Id id, double timeout) {
  Slot* s = find(id);
  CameraView* found = s && s->kind == kws::Kind::kCamera ? camera_view(s->widget) : nullptr;
  if (!found || found->failed()) return std::nullopt;
  // The next frame after the request; the loop runs while it is awaited,
  // and a quit request ends the wait (staying for its loop).
  QPointer<CameraView> view(found);
  uint64_t seen = view->frames();
  double ms = std::isfinite(timeout) ? std::clamp(timeout * 1000.0, 0.0, 3.6e6) : 0.0;
  QDeadlineTimer deadline(static_cast<qint64>(std::ceil(ms)), Qt::PreciseTimer);
  QTimer wake;
  wake.setSingleShot(true);
  while (view && view->objectName() == QLatin1String(kViewName) && view->frames() == seen && !quit_pending_ &&
         !deadline.hasExpired()) {
    wake.start(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 3600 * 1000)));
    pass(true);
  }
  if (!view || view->objectName() != QLatin1String(kViewName) || view->frames() == seen) return std::nullopt;
  return image_of(view->frame());
}

void QtWindowSystem::camera_first_frame(kws::Id id, const kws::Image& frame) {
  // Inside a call of the view layer the frame is not the user's news: the
  // view layer is busy with the camera itself.
  if (in_call_ > 0 || !sink_ || !find(id)) return;
  ++delivering_;
  try {
    sink_->camera_first_frame(id, frame);
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "*** Internal Error: an error escaped a camera frame\n");
  }
  --delivering_;
}

#else

std::vector<std::u16string> QtWindowSystem::camera_devices(kws::Id) { return {}; }
std::optional<double> QtWindowSystem::camera_open(kws::Id, int32_t) { return std::nullopt; }
void QtWindowSystem::camera_close(kws::Id) {}
std::optional<kws::Image> QtWindowSystem::camera_frame(kws::Id, double) { return std::nullopt; }
void QtWindowSystem::camera_first_frame(kws::Id, const kws::Image&) {}

#endif

}  // namespace kiv::qt
