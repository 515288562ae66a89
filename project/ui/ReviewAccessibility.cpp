#include "ReviewAccessibility.h"

#include "ui/CAnnouncer.h"
#include "ui/CQuestionItem.h"
#include "ui/CReviewWidgetTitle.h"
#include "ui/CSubmitButton.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

const char *const kSingleChoiceOptionProperty = "zr_single_choice";
const char *const kReachedByArrowProperty = "zr_reached_by_arrow";

namespace {

QString buttonName(const QAbstractButton *button)
{
    // A button's own text holds "&&" for each "&"; an elided one is no name.
    if (!button->accessibleName().isEmpty())
        return button->accessibleName();
    return button->text().replace(QLatin1String("&&"), QLatin1String("&"));
}

CQuestionItem *rowOf(const QWidget *widget)
{
    QWidget *row = widget->parentWidget();
    while (row && !qobject_cast<CQuestionItem *>(row))
        row = row->parentWidget();
    return qobject_cast<CQuestionItem *>(row);
}

// An option button as assistive tools should meet it: one choice of several
// (a radio button) in a single-choice row, a check box otherwise.
class AccessibleOption : public QAccessibleWidget {
public:
    explicit AccessibleOption(QAbstractButton *button)
        : QAccessibleWidget(button, QAccessible::CheckBox)
    {
    }

    QAccessible::Role role() const override
    {
        return isSingleChoice() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name)
            return buttonName(button());
        if (type != QAccessible::Description)
            return QAccessibleWidget::text(type);
        // Never the tooltip (Qt's fallback): it holds markup and the name
        // once more. Where Tab enters the row the row's own description
        // ("Required") comes first, so it is heard once per question rather
        // than on every option.
        QStringList parts;
        const CQuestionItem *row = rowOf(widget());
        if (row && isWhereTabEnters(row) && !row->accessibleDescription().isEmpty())
            parts << row->accessibleDescription();
        if (!widget()->accessibleDescription().isEmpty())
            parts << widget()->accessibleDescription();
        return parts.join(QLatin1String(". "));
    }

    QStringList actionNames() const override { return { toggleAction(), pressAction() }; }

    void doAction(const QString &name) override
    {
        if (name == toggleAction() || name == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
    bool isSingleChoice() const { return widget()->property(kSingleChoiceOptionProperty).toBool(); }

    bool isWhereTabEnters(const CQuestionItem *row) const
    {
        // A single-choice row is one Tab stop, held by one of its options
        // (not while the arrows move within the row); every option of a multiple-choice row is a stop, the first one
        // where Tab enters.
        if (isSingleChoice())
            return (widget()->focusPolicy() & Qt::TabFocus) != 0
                && !widget()->property(kReachedByArrowProperty).toBool();
        const QList<QAbstractButton *> options = row->findChildren<QAbstractButton *>(QStringLiteral("option_button"));
        return !options.isEmpty() && options.constFirst() == widget();
    }
};

// Submit stays in the Tab order while it cannot be used; assistive tools
// hear it as unavailable, with the description of what is missing.
class AccessibleSubmit : public QAccessibleWidget {
public:
    explicit AccessibleSubmit(CSubmitButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.disabled = state.disabled || !button()->IsAvailable();
        state.focusable = true;
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name)
            return buttonName(button());
        return QAccessibleWidget::text(type);
    }

    QStringList actionNames() const override
    {
        if (!button()->IsAvailable())
            return {};
        return { pressAction() };
    }

    void doAction(const QString &name) override
    {
        if (name == pressAction() && button()->IsAvailable())
            button()->click();
    }

private:
    CSubmitButton *button() const { return static_cast<CSubmitButton *>(widget()); }
};

QAccessibleInterface *reviewAccessibleFactory(const QString &className, QObject *object)
{
    Q_UNUSED(className)
    if (!object || !object->isWidgetType())
        return nullptr;
    if (auto *row = qobject_cast<CQuestionItem *>(object))
        return new QAccessibleWidget(row, QAccessible::Grouping);
    if (auto *submit = qobject_cast<CSubmitButton *>(object))
        return new AccessibleSubmit(submit);
    // Spoken by readers when it shows (AT-SPI's notification role).
    if (auto *announcer = qobject_cast<CAnnouncer *>(object))
        return new QAccessibleWidget(announcer, QAccessible::Notification);
    // A frame is a "frame" to AT-SPI, the role of a top-level window.
    if (auto *title = qobject_cast<CReviewWidgetTitle *>(object))
        return new QAccessibleWidget(title, QAccessible::Pane);
    if (object->objectName() == QLatin1String("option_button")) {
        auto *button = qobject_cast<QAbstractButton *>(object);
        // A row names its buttons before it adopts them; a host's own button
        // of that name lives elsewhere.
        if (button && (rowOf(button) || !button->parentWidget()))
            return new AccessibleOption(button);
    }
    return nullptr;
}

} // namespace

void InstallReviewAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(reviewAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed)
}
