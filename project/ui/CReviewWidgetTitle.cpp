#include "CReviewWidgetTitle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

CReviewWidgetTitle::CReviewWidgetTitle(QWidget *parent)
    : CStyleWidget(parent)
{
    setObjectName(QStringLiteral("widgetTitle"));

    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_pLabelTitle = new QLabel(this);
    m_pLabelTitle->setObjectName(QStringLiteral("label_title"));

    m_pBtnClose = new QPushButton(this);
    m_pBtnClose->setFixedSize(16, 16);
    m_pBtnClose->setObjectName(QStringLiteral("btn_close"));
    m_pBtnClose->setFocusPolicy(Qt::NoFocus);
    // The button shows no text, so assistive tools need a name for it.
    m_pBtnClose->setAccessibleName(tr("Close"));

    layout->addWidget(m_pLabelTitle);
    layout->addStretch(1);
    layout->addWidget(m_pBtnClose);
    setLayout(layout);

    connect(m_pBtnClose, &QPushButton::clicked, this, &CReviewWidgetTitle::onCloseClicked);
}

void CReviewWidgetTitle::SetTitle(const QString &text)
{
    m_pLabelTitle->setText(text);
}

void CReviewWidgetTitle::SetCloseButtonVisible(bool visible)
{
    m_pBtnClose->setVisible(visible);
}

void CReviewWidgetTitle::onCloseClicked()
{
    // Close first: a receiver of the signal finds the dialog already closed.
    if (QWidget *parent = parentWidget())
        parent->close();
    Q_EMIT signalCilckClose();
}
