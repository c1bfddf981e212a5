/*
 * Builds a format's save-dialog filter text and finds a file name's format by comparing its ending
 * with each extension in list order.
 */
#include "RecordingFormat.h"

QString TRecordingFormat::Filter() const {
    return QString("%1|*%2").arg(FilterName, Extension);
}

int FormatOfFile(const QString& file) {
    for (std::size_t i = 0; i < RecordingFormats.size(); ++i) {
        if (file.endsWith(RecordingFormats[i].Extension, Qt::CaseInsensitive)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
