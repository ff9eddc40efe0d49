// The clipboard over QClipboard: text as text/plain, a list of files as
// text/uri-list, a picture as image/png (other pictures Qt can read are
// handed over as PNG). Installed for every program that links the Qt
// window system; the application object is made on first use.
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "runtime/host/clipboard.h"
#include "view/backend/qt/ws/window_system.h"

namespace kiv::qt {
namespace {

QClipboard* system_clipboard() {
  if (!QGuiApplication::instance()) make_window_system();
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

bool read(clipboard::Content* content) {
  QClipboard* board = system_clipboard();
  if (!board) return false;
  const QMimeData* mime = board->mimeData(QClipboard::Clipboard);
  *content = {};
  if (!mime) return true;
  // Files first: a file manager places their paths as text beside them.
  if (local_files(mime, &content->files)) {
    content->kind = clipboard::Kind::kFiles;
    return true;
  }
  content->files.clear();
  if (mime->hasText()) {
    content->kind = clipboard::Kind::kText;
    content->text = mime->text().toStdString();
    return true;
  }
  for (const char* format : {"image/png", "image/jpeg", "image/gif"}) {
    QByteArray bytes = mime->data(QString::fromLatin1(format));
    if (bytes.isEmpty()) continue;
    content->kind = clipboard::Kind::kImage;
    content->image.assign(bytes.begin(), bytes.end());
    return true;
  }
  if (mime->hasImage()) {
    QImage image = qvariant_cast<QImage>(mime->imageData());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) return true;
    content->kind = clipboard::Kind::kImage;
    content->image.assign(bytes.begin(), bytes.end());
  }
  return true;
}

bool write(const clipboard::Content& content) {
  QClipboard* board = system_clipboard();
  if (!board) return false;
  if (content.kind == clipboard::Kind::kNone) {
    board->clear(QClipboard::Clipboard);
    return true;
  }
  auto* mime = new QMimeData;
  switch (content.kind) {
    case clipboard::Kind::kText:
      mime->setText(QString::fromStdString(content.text));
      break;
    case clipboard::Kind::kFiles: {
      QList<QUrl> urls;
      for (const std::string& path : content.files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
      mime->setUrls(urls);
      break;
    }
    case clipboard::Kind::kImage: {
      QByteArray png(reinterpret_cast<const char*>(content.image.data()), static_cast<qsizetype>(content.image.size()));
      mime->setData(QStringLiteral("image/png"), png);
      // The pixels too, for programs that ask for another format.
      QImage image;
      if (image.loadFromData(png, "PNG")) mime->setImageData(image);
      break;
    }
    case clipboard::Kind::kNone:
      break;
  }
  board->setMimeData(mime, QClipboard::Clipboard);
  return true;
}

const clipboard::Backend kBackend{read, write};

struct Install {
  Install() { clipboard::install(&kBackend); }
} g_install;

}  // namespace
}  // namespace kiv::qt
