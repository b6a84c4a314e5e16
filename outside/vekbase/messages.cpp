// Messages with numbered parameters.
#include "outside/vekbase/vekbase.h"
#include "outside/vekbase/decimal.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Collects numbered parameters, then expands them into a message and prints it or hands it to a
// hook. meschrC, mesintC and mesdblC append to one process-wide list, which the next informC,
// warnC or nonftlC with a text uses up, so parameters must be set in order before their message.
// One mutex guards the list, the decimals and the hook. It is not recursive, so code that holds it
// must not call add_parameter or emit.
struct MessageState {
  std::mutex lock;
  std::vector<std::string> parameters;
  int decimals = 99;
  VEKBASE_MESSAGE_HOOK hook = nullptr;
  void* hook_user = nullptr;
};

MessageState& state() {
  static MessageState s;
  return s;
}

std::string shortest(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return std::string(buffer, static_cast<std::size_t>(std::snprintf(buffer, sizeof buffer, "%.17g", value)));
  return std::string(buffer, end);
}

std::string format_double(double value, int decimals) {
  // A negative value, or 99 and above, selects the shortest text that reads back as the same
  // double.
  if (decimals < 0 || decimals >= 99) return shortest(value);
  // The longest case fits: a sign, 309 digits, the point and 40 decimals make 351 characters.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals > 40 ? 40 : decimals, value);
  return buffer;
}

// The width counts bytes, and longer text is not cut. "42" gets three blanks in front with width 5
// and three behind with -5.
std::string pad(const std::string& text, int width) {
  const std::size_t w = static_cast<std::size_t>(width < 0 ? -width : width);
  if (text.size() >= w) return text;
  const std::string fill(w - text.size(), ' ');
  return width < 0 ? text + fill : fill + text;
}

// Replaces %n% and %n,w% with parameter n (from 1); anything else stays as written.
std::string expand(const std::string& text, const std::vector<std::string>& parameters) {
  std::string out;
  out.reserve(text.size() + 32);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t j = i + 1;
      long number = 0;
      // The bound ends the loop after four digits, so number cannot overflow. A fifth digit then
      // stands where the closing % is expected, and the text stays as written.
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && number < 1000)
        number = number * 10 + (text[j++] - '0');
      long width = 0;
      bool negative = false;
      bool good = true;
      if (j < text.size() && text[j] == ',') {
        ++j;
        if (j < text.size() && text[j] == '-') negative = true, ++j;
        const std::size_t digits = j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && width < 1000)
          width = width * 10 + (text[j++] - '0');
        // A comma needs a digit after it, so "%1,%" is not a parameter.
        good = j > digits;
      }
      if (good && j < text.size() && text[j] == '%') {
        // A number without a parameter gives an empty text, still padded to the width. Values are
        // not scanned again, so a % inside one stays.
        const std::string value = number >= 1 && static_cast<std::size_t>(number) <= parameters.size()
                                      ? parameters[static_cast<std::size_t>(number - 1)]
                                      : std::string();
        out += pad(value, static_cast<int>(negative ? -width : width));
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

int emit(int severity, const char* text, int length) {
  if (text == nullptr) return -1;
  MessageState& s = state();
  std::string message;
  VEKBASE_MESSAGE_HOOK hook;
  void* user;
  {
    // Under one lock the message takes the parameters stored so far and a matching pair of hook
    // and user. The lock ends before the hook runs, so a hook may send messages itself.
    std::lock_guard<std::mutex> guard(s.lock);
    const std::string raw = length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length));
    message = expand(raw, s.parameters);
    s.parameters.clear();
    hook = s.hook;
    user = s.hook_user;
  }
  if (hook != nullptr) {
    hook(severity, message.c_str(), user);
    return 0;
  }
  // Information goes to standard output. Warnings and non-fatal messages go to standard
  // error; a warning is labelled unless its text carries the label already. Non-fatal
  // messages are the loader's running account as much as its errors (the offsets and scales
  // it works out, an error report's lines) and their texts say which they are: no label.
  std::FILE* out = severity == 0 ? stdout : stderr;
  const char* label = severity == 1 && message.rfind("WARNING", 0) != 0 ? "WARNING: " : "";
  // Keeps earlier standard output ahead of this line when both streams end in the same place.
  if (severity != 0) std::fflush(stdout);
  std::fprintf(out, "%s%s\n", label, message.c_str());
  std::fflush(out);
  return 0;
}

int add_parameter(std::string value) {
  MessageState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.parameters.size() >= 99) return -1;
  s.parameters.push_back(std::move(value));
  return 0;
}

}  // namespace

extern "C" {

int informC(const char* text, int length) { return emit(0, text, length); }
int warnC(const char* text, int length) { return emit(1, text, length); }
int nonftlC(const char* text, int length) { return emit(2, text, length); }

int meschrC(const char* text, int length) {
  // An empty parameter is stored so that the following ones keep their numbers.
  if (text == nullptr) return add_parameter(std::string());
  return add_parameter(length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string(text));
}

int mesintC(long value) { return add_parameter(vekbase::decimal(value)); }

int mesdblC(double value, int width) {
  int decimals;
  {
    // The lock ends with this block because add_parameter takes the same mutex.
    std::lock_guard<std::mutex> guard(state().lock);
    decimals = state().decimals;
  }
  return add_parameter(pad(format_double(value, decimals), width));
}

int mesndcC(int decimals) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().decimals = decimals;
  return 0;
}

// A message that has already copied the old pair may still call it after this returns, so the old
// user pointer must live until then.
void vekbase_set_message_hook(VEKBASE_MESSAGE_HOOK hook, void* user) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().hook = hook;
  state().hook_user = user;
}

}  // extern "C"
