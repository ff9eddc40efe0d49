// The clipboard over QClipboard: text as text/plain, a list of files as
// text/uri-list, a picture as image/png (other pictures Qt can read are
// handed over as PNG). kiv installs it (boot/programs/main_kiv.cpp); Qt's
// application object is made on first use by the function given, the window
// system's, so that it is made once, on the interpreter's thread.
#include "runtime/host/qt/clipboard_qt.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace kiv::clipboard {
namespace {

void (*g_start_application)() = nullptr;

QClipboard* system_clipboard() {
  if (!QGuiApplication::instance() && g_start_application) g_start_application();
  if (!QGuiApplication::instance()) return nullptr;
  return QGuiApplication::clipboard();
}

// The local files of a URI list; false when it names anything else.
bool local_files(const QMimeData* mime, std::vector<std::string>* files) {
  if (!mime->hasUrls()) return false;
  QList<QUrl> urls = mime->urls();
  if (urls.isEmpty()) return false;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) return false;
    files->push_back(url.toLocalFile().toStdString());
  }
  return true;
}

bool read(Content* content) {
  QClipboard* board = system_clipboard();
  if (!board) return false;
  const QMimeData* mime = board->mimeData(QClipboard::Clipboard);
  *content = {};
  if (!mime) return true;
  // Files first: a file manager places their paths as text beside them.
  if (local_files(mime, &content->files)) {
    content->kind = Kind::kFiles;
    return true;
  }
  content->files.clear();
  if (mime->hasText()) {
    content->kind = Kind::kText;
    content->text = mime->text().toStdString();
    return true;
  }
  for (const char* format : {"image/png", "image/jpeg", "image/gif"}) {
    QByteArray bytes = mime->data(QString::fromLatin1(format));
    if (bytes.isEmpty()) continue;
    content->kind = Kind::kImage;
    content->image.assign(bytes.begin(), bytes.end());
    return true;
  }
  if (mime->hasImage()) {
    QImage image = qvariant_cast<QImage>(mime->imageData());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) return true;
    content->kind = Kind::kImage;
    content->image.assign(bytes.begin(), bytes.end());
  }
  return true;
}

bool write(const Content& content) {
  QClipboard* board = system_clipboard();
  if (!board) return false;
  if (content.kind == Kind::kNone) {
    board->clear(QClipboard::Clipboard);
    return true;
  }
  auto* mime = new QMimeData;
  switch (content.kind) {
    case Kind::kText:
      mime->setText(QString::fromStdString(content.text));
      break;
    case Kind::kFiles: {
      QList<QUrl> urls;
      for (const std::string& path : content.files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
      mime->setUrls(urls);
      break;
    }
    case Kind::kImage: {
      QByteArray png(reinterpret_cast<const char*>(content.image.data()), static_cast<qsizetype>(content.image.size()));
      mime->setData(QStringLiteral("image/png"), png);
      // The pixels too, for programs that ask for another format.
      QImage image;
      if (image.loadFromData(png, "PNG")) mime->setImageData(image);
      break;
    }
    case Kind::kNone:
      break;
  }
  board->setMimeData(mime, QClipboard::Clipboard);
  return true;
}

const Backend kBackend{read, write};

}  // namespace

const Backend* qt_backend(void (*start_application)()) {
  g_start_application = start_application;
  return &kBackend;
}

}  // namespace kiv::clipboard
