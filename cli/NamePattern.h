#pragma once

#include <ctime>
#include <string>

// The names of the files a recording makes, from FILE read as a pattern: strftime's fields
// (%Y, %m, %d, %H, %M, %S, ...) take the local time at which each file begins, and %n the
// file's number (1, 2, ...), padded with zeros to a width written between the two (%03n: 001).
// %% is a %; a % before anything else stays as it is.
//
// A name made from a pattern with fields never replaces a file: Claim creates each file before
// the writer opens it, and moves on to the next number (or, without a counter, adds "-2", "-3"
// before the extension) while the name is taken. One thread.
class TNamePattern {
  public:
    // Raises TUsageError for a field padded wider than 20 characters (%100000n).
    explicit TNamePattern(std::string pattern);

    // Whether the pattern has a field at all; a plain name is used as it is.
    bool HasFields() const { return fields_; }
    // Whether the files of one recording get names of their own: a counter, or a field that
    // moves every second.
    bool NamesDiffer() const { return counter_ || seconds_; }

    // The name for the file numbered `number` that begins at `when`.
    std::string Expand(std::time_t when, int number) const;
    // The next file's name, beginning at `when`; the file is created (empty), so that nothing
    // else takes the name. Raises Exception naming the file when it cannot be created.
    std::string Claim(std::time_t when);

  private:
    std::string pattern_;
    bool fields_ = false;
    bool counter_ = false;
    bool seconds_ = false;
    int next_ = 1; // the next number for %n
};
