// Host, service and local-time lookups through the standard resolver and C library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>

#include "vek/tqs_host.h"
#include "vek/vek_codes.h"

namespace {

// A port number written as plain decimal digits, 1 to 65535; 0 for anything else (a value
// beyond 65535 would wrap in the 16-bit port field and name another service).
int parse_port(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > 65535) return 0;
  }
  return static_cast<int>(value);
}

char* no_aliases[] = {nullptr};

servent* fill_port(servent* result, const char* service, const char* protocol, int port) {
  std::memset(result, 0, sizeof(*result));
  // The record only points at the caller's texts; the resolver's record type is not const.
  result->s_name = const_cast<char*>(service);
  result->s_aliases = no_aliases;
  result->s_port = static_cast<int>(htons(static_cast<uint16_t>(port)));
  result->s_proto = const_cast<char*>(protocol);
  return result;
}

}  // namespace

extern "C" struct hostent* TQS_GetHostByName(const char* name, void*, void*) {
  if (name == nullptr) return nullptr;
  return gethostbyname(name);
}

extern "C" struct hostent* TQS_GetHostByAddr(const char* address, void*, void*) {
  if (address == nullptr) return nullptr;
  return gethostbyaddr(address, 4, AF_INET);
}

extern "C" struct servent* TQS_GetServByName(const char* service, const char* protocol,
                                             struct servent* result, void*) {
  if (service == nullptr) return nullptr;
  if (std::strlen(service) >= 6 && service[4] == ':' && strncasecmp(service, "port", 4) == 0) {
    const int port = parse_port(service + 5);
    if (port > 0 && result != nullptr) return fill_port(result, service, protocol, port);
  }
  if (servent* entry = getservbyname(service, protocol)) return entry;
  const int port = parse_port(service);
  if (port > 0 && result != nullptr) return fill_port(result, service, protocol, port);
  return nullptr;
}

extern "C" int TQS_localtime(const time_t* value, TQS_TM* out) {
  if (value == nullptr || out == nullptr) return TQ_NULL_ARGUMENT;
  std::memset(out, 0, sizeof(*out));
  struct tm local {};
  if (localtime_r(value, &local) == nullptr) return TQ_INVALID_ARGUMENT;
  // localtime_r refuses a time whose year does not fit an int, and int is 32 bits here.
  out->tm_sec = local.tm_sec;
  out->tm_min = local.tm_min;
  out->tm_hour = local.tm_hour;
  out->tm_mday = local.tm_mday;
  out->tm_mon = local.tm_mon;
  out->tm_year = local.tm_year;
  out->tm_wday = local.tm_wday;
  out->tm_yday = local.tm_yday;
  out->tm_isdst = local.tm_isdst;
  return TQ_SUCCESS;
}
