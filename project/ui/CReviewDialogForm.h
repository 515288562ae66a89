#pragma once

class CQssWidget;
class CReviewWidgetTitle;
class CSubmitButton;
class QHBoxLayout;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

// The fixed frame of the review dialog. The record only names the pieces; the
// widgets belong to the dialog's widget tree and the layouts to their widgets.
struct CReviewDialogForm {
    QVBoxLayout *verticalLayout = nullptr;
    CReviewWidgetTitle *frame_titleBar = nullptr;
    QScrollArea *scrollArea = nullptr;
    CQssWidget *scrollAreaWidgetContents = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QSpacerItem *horizontalSpacer_left = nullptr;
    CSubmitButton *pushButton_submit = nullptr;
    QSpacerItem *horizontalSpacer_right = nullptr;
};
