/*
 * Builds the Italian text shown when a recording fails: a fixed first word and, after a blank
 * line, a reason chosen by the failure's cause and filled in with its subject. A cause without a
 * sentence of its own falls back to the message passed in.
 */
#include "ErrorText.h"

namespace {

QString Reason(const std::string& message, const TFailureInfo& info) {
    const QString subject = QString::fromStdString(info.Subject);
    switch (info.Cause) {
    case TFailureCause::NoSpace:
        return QString("Impossibile scrivere «%1»: spazio esaurito sul disco.").arg(subject);
    case TFailureCause::NoPermission:
        return QString("Impossibile scrivere «%1»: permesso negato.").arg(subject);
    case TFailureCause::ReadOnly:
        return QString("Impossibile scrivere «%1»: file system di sola lettura.").arg(subject);
    case TFailureCause::NoFolder:
        return QString("Impossibile scrivere «%1»: la cartella non esiste.").arg(subject);
    case TFailureCause::FileTooLarge:
        return QString("Impossibile scrivere «%1»: il file ha raggiunto la dimensione massima "
                       "consentita.")
            .arg(subject);
    case TFailureCause::FileDeleted:
        return QString("Impossibile scrivere «%1»: il file è stato eliminato durante la "
                       "registrazione.")
            .arg(subject);
    case TFailureCause::ReaderGone:
        return QString("Impossibile scrivere «%1»: il programma che leggeva ha chiuso la pipe.")
            .arg(subject);
    case TFailureCause::DeviceLost:
        return QString("Impossibile registrare da «%1»: il dispositivo audio non è più "
                       "disponibile.")
            .arg(subject);
    // Listed by name, with no default label, so that a compiler's switch warning can point to a
    // new cause that has no sentence yet.
    case TFailureCause::Other:
        break;
    }
    return QString::fromStdString(message);
}

} // namespace

QString FailureText(const std::string& message, const TFailureInfo& info) {
    const QString reason = Reason(message, info);
    // With cause Other and an empty message there is no reason to give, and the first word stands
    // alone.
    return reason.isEmpty() ? QString("errore") : "errore\n\n" + reason;
}
