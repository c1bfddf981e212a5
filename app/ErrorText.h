#pragma once

#include "Exception.h"

#include <QString>
#include <string>

// What the recorder window says when a recording fails: "errore", and under it the reason in
// Italian with the file or device concerned when the cause is known, otherwise the pipeline's
// own message.
QString FailureText(const std::string& message, const TFailureInfo& info);
