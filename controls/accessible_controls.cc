/*
 * Lets screen readers see the skinned buttons, link captions and hyperlinks. Factory is registered
 * once by InstallAccessibleControls and maps each widget Qt asks about to one of two
 * QAccessibleWidget subclasses. These answer name and description queries from the widget's own
 * accessible text, with fallbacks, and carry out "press" through the control's own click path.
 */
#include "controls/accessible_controls.h"

#include <QAccessibleWidget>
#include <QPointer>

#include "controls/hyper_link.h"
#include "controls/link_button.h"
#include "controls/skinned_button.h"

namespace {

class AccessibleSkinnedButton : public QAccessibleWidget {
 public:
  AccessibleSkinnedButton(SkinnedButton* button, QAccessible::Role role)
      : QAccessibleWidget(button, role), button_(button) {
    addControllingSignal(QStringLiteral("customContextMenuRequested(QPoint)"));
  }

  // An explicit accessible name wins; otherwise the button's spoken text is used, and for the
  // description its tooltip.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString own = widget()->accessibleName();
      return own.isEmpty() ? button_->SpokenText() : own;
    }
    if (t == QAccessible::Description) {
      const QString own = widget()->accessibleDescription();
      return own.isEmpty() ? widget()->toolTip() : own;
    }
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override { return {pressAction()}; }
  // The QPointer turns null once the button is destroyed, so a late press from the bridge does
  // nothing; a disabled button ignores it too.
  void doAction(const QString& action) override {
    if (action == pressAction() && button_ && button_->isEnabled()) button_->Click();
  }

 private:
  QPointer<SkinnedButton> button_;
};

class AccessibleHyperLink : public QAccessibleWidget {
 public:
  explicit AccessibleHyperLink(CXHyperLink* link) : QAccessibleWidget(link, QAccessible::Link), link_(link) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString own = widget()->accessibleName();
      return own.isEmpty() ? link_->text() : own;
    }
    // The link target answers both the description and the value query.
    if (t == QAccessible::Description || t == QAccessible::Value) return link_->linkUrl();
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action == pressAction() && link_) link_->Activate();
  }

 private:
  QPointer<CXHyperLink> link_;
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (auto* link = qobject_cast<CXHyperLink*>(object)) return new AccessibleHyperLink(link);
  // Checked before SkinnedButton because a LinkButton is handed over as a SkinnedButton too; in
  // the other order, captions would be announced as buttons.
  if (auto* caption = qobject_cast<LinkButton*>(object)) return new AccessibleSkinnedButton(caption, QAccessible::Link);
  if (auto* button = qobject_cast<SkinnedButton*>(object))
    return new AccessibleSkinnedButton(button, QAccessible::Button);
  return nullptr;
}

}  // namespace

void InstallAccessibleControls() {
  // The static's initializer runs only on the first call, so the factory is installed once however
  // many controls are made.
  static const bool installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  (void)installed;
}
