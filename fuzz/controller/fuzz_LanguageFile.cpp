// libFuzzer target for a translator's language file: any bytes as the file
// of the dialog's language leave the dialog with a prompt and a Submit text
// that are never blank.

#include "FuzzSupport.h"

#include "ui/CReviewDialog.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zr_fuzz::makeApplication(argc, argv);
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/Review/language"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static CReviewDialog *dialog = [] {
        QuestionInfo question;
        question.type = 2;
        question.question = QStringLiteral("Anything else?");
        return new CReviewDialog({ question }, true);
    }();
    zr_fuzz::writeAppFile(QStringLiteral("Review/language/Fuzzed.ini"), data, size);
    dialog->SetLanguage(QStringLiteral("Fuzzed"));
    const auto *submit = dialog->findChild<QPushButton *>(QStringLiteral("pushButton_submit"));
    const auto *tip = dialog->findChild<QLabel *>(QStringLiteral("label_tip"));
    if (!submit || submit->text().isEmpty() || (tip && tip->text().isEmpty()))
        std::abort();
    return 0;
}
