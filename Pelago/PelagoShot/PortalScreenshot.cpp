// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortalScreenshot.h"

#include "PelagoCore/Error.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelago::shot {

namespace {

// Takes a screenshot through the desktop portal over D-Bus and moves the resulting file to where
// it is wanted. portalScreenshot first checks that the portal has the screenshot interface, then
// listens for the answer, sends the request and waits in a local event loop. That loop ends on the
// portal's Response signal, on the deadline or on a stop signal; PortalRequest holds the answer,
// and its response still being none tells the last two from the first. moveShot works on its own
// with the path of a finished file.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Starting the portal on demand (D-Bus activation) takes a moment, more on a loaded machine.
constexpr int portalStartMilliseconds = 10000;

// The portal's answer to one request.
class PortalRequest : public QObject {
  Q_OBJECT

 public:
  // None until the signal arrives; the code after the wait relies on this to recognise an answer.
  std::optional<uint> response;
  QVariantMap results;
  QEventLoop loop;

 public slots:
  void onResponse(uint code, const QVariantMap& answer) {
    response = code;
    results = answer;
    loop.quit();
  }
};

// The request's object path the portal will use: known before the call, so that no answer can
// arrive before we listen for it.
QString requestPath(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

bool listen(QDBusConnection& bus, const QString& path, PortalRequest& request) {
  return bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), &request,
                     SLOT(onResponse(uint, QVariantMap)));
}

// The two makers differ only in the flag: true when the session or its portal cannot deliver a
// screenshot, false when a request was cancelled, stopped or ran out of time.
CaptureFailure sessionsFault(std::string problem) { return {std::move(problem), true}; }
CaptureFailure noShot(std::string problem) { return {std::move(problem), false}; }

// Copies from the current offset of one descriptor to the other and returns 0 or an errno value.
// One sendfile call may move less than asked, so it repeats until a call moves nothing, which is
// the end of the file; an interrupted call is simply tried again.
int copyAll(int from, int to) {
  for (;;) {
    const ssize_t sent = sendfile(to, from, nullptr, 1 << 30);
    if (sent == 0) return 0;
    if (sent < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

Result<std::filesystem::path, CaptureFailure> portalScreenshot(bool interactive, std::chrono::milliseconds bound,
                                                               const StopSignals& stop) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return sessionsFault("the desktop portal cannot be reached: no session bus");

  // A portal without a screenshot back-end (none for this desktop) has no such interface.
  QDBusMessage version = QDBusMessage::createMethodCall(portalService, portalPath,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
  version << screenshotInterface << QStringLiteral("version");
  const QDBusMessage versionAnswer = bus.call(version, QDBus::Block, portalStartMilliseconds);
  if (versionAnswer.type() != QDBusMessage::ReplyMessage) {
    return sessionsFault("the desktop portal offers no screenshots here (" + versionAnswer.errorName().toStdString() +
                         ")");
  }

  const QString token = QStringLiteral("pelago_shot_%1").arg(getpid());
  PortalRequest request;
  QString path = requestPath(bus, token);
  // Must come before the Screenshot call, or a quick answer could be missed.
  listen(bus, path, request);
  QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, screenshotInterface,
                                                     QStringLiteral("Screenshot"));
  // The empty string is the parent window: the request belongs to none.
  call << QString() << QVariantMap{{QStringLiteral("handle_token"), token},
                                   {QStringLiteral("interactive"), interactive},
                                   {QStringLiteral("modal"), false}};
  const QDBusMessage answer = bus.call(call, QDBus::Block, portalStartMilliseconds);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
    return sessionsFault("the desktop portal refused the screenshot (" + answer.errorMessage().toStdString() + ")");
  }
  // Portals older than handle_token choose the path themselves.
  if (const QString given = answer.arguments().constFirst().value<QDBusObjectPath>().path(); given != path) {
    bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), &request,
                   SLOT(onResponse(uint, QVariantMap)));
    path = given;
    listen(bus, path, request);
  }

  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &request.loop, &QEventLoop::quit);
  // Makes a stop signal end the wait at once, by waking the loop when the descriptor becomes
  // readable.
  QSocketNotifier stopped(stop.descriptor(), QSocketNotifier::Read);
  QObject::connect(&stopped, &QSocketNotifier::activated, &request.loop, [&] { request.loop.quit(); });
  // The answer may have come already. A quit before exec has no effect, so entering the loop then
  // would wait out the whole bound for nothing.
  if (!request.response) {
    // The bound covers only this wait; the two calls above have their own limit of 10 seconds
    // each.
    deadline.start(bound);
    request.loop.exec();
  }
  if (!request.response) {
    // Asks the portal to drop the request, so that its dialog does not outlive the wait. The reply
    // is not looked at, and a silent portal holds this up for 2 seconds at most.
    bus.call(QDBusMessage::createMethodCall(portalService, path, requestInterface, QStringLiteral("Close")),
             QDBus::Block, 2000);
    // Deadline and stop signal both end the loop without an answer; only the stop signals tell
    // which it was.
    if (stop.received() != 0) return noShot("the desktop portal's screenshot was closed as pelago-shot was stopped");
    return noShot("the desktop portal did not answer in time");
  }
  switch (*request.response) {
    case 0:
      break;
    case 1:
      return noShot("the screenshot was cancelled in the desktop portal");
    default:
      return sessionsFault("the desktop portal could not take the screenshot");
  }
  const QUrl uri(request.results.value(QStringLiteral("uri")).toString());
  // Also catches an answer with no uri at all, which gives an empty URL.
  if (!uri.isLocalFile()) return sessionsFault("the desktop portal answered without a file");
  return std::filesystem::path(uri.toLocalFile().toStdString());
}

Result<void> moveShot(const std::filesystem::path& file, const std::filesystem::path& target) {
  struct stat values {};
  if (lstat(file.c_str(), &values) != 0) return Error::posix(errno, file.string());
  // lstat does not follow links, so a symbolic link fails this test, as does a file owned by
  // another user.
  if (!S_ISREG(values.st_mode) || values.st_uid != geteuid()) return Error::posix(EPERM, file.string());
  if (rename(file.c_str(), target.c_str()) == 0) return {};
  // rename cannot cross file systems and says so with EXDEV; any other error is final.
  if (errno != EXDEV) return Error::posix(errno, target.string());
  // Another file system: copy, then take the original away, as mv does.
  const OwnedDescriptor from(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) return Error::posix(errno, file.string());
  // O_EXCL refuses an existing target, so the unlink after a failed copy can only remove a file
  // begun here.
  const OwnedDescriptor to(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!to) return Error::posix(errno, target.string());
  if (const int error = copyAll(from.get(), to.get()); error != 0) {
    unlink(target.c_str());
    return Error::posix(error, target.string());
  }
  // The copy is complete by now, so the move counts as done even if the original cannot be
  // removed.
  unlink(file.c_str());
  return {};
}

}  // namespace pelago::shot

#include "PortalScreenshot.moc"
