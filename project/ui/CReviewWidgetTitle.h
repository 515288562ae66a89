#pragma once

#include "ui/CStyleWidget.h"

class QLabel;
class QPushButton;

// The strip across the top of the frameless review dialog: the title text
// ("label_title") on the left, a 16 x 16 close button ("btn_close", never takes
// the focus) on the right. A click on the close button closes the parent widget
// and then emits signalCilckClose(). The bar names itself "widgetTitle".
class CReviewWidgetTitle : public CStyleWidget {
    Q_OBJECT
    Q_DISABLE_COPY(CReviewWidgetTitle)

public:
    explicit CReviewWidgetTitle(QWidget *parent = nullptr);

    void SetTitle(const QString &text);
    // A hidden button leaves its place to the stretch; the label keeps the left edge.
    void SetCloseButtonVisible(bool visible);

Q_SIGNALS:
    void signalCilckClose();

private:
    void onCloseClicked();

    QLabel *m_pLabelTitle = nullptr;
    QPushButton *m_pBtnClose = nullptr;
};
