/*
 * Keeps one replaceable opener in a function-local static. Open calls it when it is set and
 * otherwise falls back to OpenWithDesktop, which turns the platform's error into a shell-style
 * code.
 */
#include "controls/link_opener.h"

#include <cerrno>

#include "platform/page_opener.h"

namespace link_opener {
namespace {

Opener& CurrentOpener() {
  static Opener opener;
  return opener;
}

}  // namespace

Opener SetOpener(Opener opener) {
  Opener previous = CurrentOpener();
  CurrentOpener() = std::move(opener);
  return previous;
}

int Open(const QString& target, bool newWindow) {
  const Opener& opener = CurrentOpener();
  return opener ? opener(target, newWindow) : OpenWithDesktop(target, newWindow);
}

int OpenWithDesktop(const QString& target, bool /*newWindow*/) {
  const int error = OpenPage(target.toStdString());
  if (error == 0) return kOpened;
  // Zero means opened (42); ENOENT or EINVAL give 31; any other error gives 2.
  return error == ENOENT || error == EINVAL ? kNoAssociation : kNotStarted;
}

}  // namespace link_opener
