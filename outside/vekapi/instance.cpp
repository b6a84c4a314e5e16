// The instance seen from outside: configuration, status, users, statistics, locks, control
// and start, each over one administrative exchange with the listener.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/vekapi/admin_exchange.h"
#include "outside/vekapi/api_internal.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_instance.h"

using namespace vekapi;

namespace {

// The bound of a list the listener sends (its largest slot and lock capacities).
constexpr int32_t kMaxList = 100000;

// A list of records: count, then the records, each read by read. Allocated with malloc.
template <typename Record, typename Read>
int read_list(const char* server, const char* instance, int32_t command, Record** out,
              int32_t* count, Read read) {
  // The out parameters are checked before a connection is made, and they are written only after
  // the last record has been read, so a caller's values stay as they were on failure.
  if (out == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  AdminExchange x;
  int rc = x.open(server, instance, command);
  int32_t status = 0;
  if (rc == 0) rc = x.read_status(&status);
  // Two results are folded into one here: rc says whether the exchange worked, status is the
  // listener's own answer. A non-zero status ends the call before a count is expected.
  if (rc == 0) rc = status;
  int32_t n = 0;
  if (rc == 0) rc = x.read_long(&n);
  // The count is checked before it sizes the allocation. 100000 still passes; -1 or 100001 is
  // taken as a broken exchange.
  if (rc == 0 && (n < 0 || n > kMaxList)) rc = TQ_NET_FAILURE;
  if (rc != 0) return rc;
  // Room for at least one record is asked for, so an empty list also gives a non-null pointer to
  // free, and null can only mean that memory ran out.
  auto* records =
      static_cast<Record*>(std::calloc(n > 0 ? static_cast<std::size_t>(n) : 1, sizeof(Record)));
  if (records == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  for (int32_t k = 0; k < n && rc == 0; ++k) rc = read(x, &records[k]);
  // One failed record spoils the whole list: the loop has stopped at it, and the block is released
  // here because the caller never receives it.
  if (rc != 0) {
    std::free(records);
    return rc;
  }
  *out = records;
  *count = n;
  return 0;
}

}  // namespace

extern "C" {

// The answer comes as 27 numbers, three paths and 6 more numbers, which are put into the record by
// position.
int TQ_instance_configuration(const char* server, const char* instance,
                              TQ_INSTANCE_CONFIG* config) {
  if (config == nullptr) return TQ_NULL_ARGUMENT;
  AdminExchange x;
  int rc = x.open(server, instance, kAdminConfiguration);
  int32_t status = 0;
  if (rc == 0) rc = x.read_status(&status);
  if (rc == 0) rc = status;
  if (rc != 0) return rc;
  TQ_INSTANCE_CONFIG c{};
  // The order of this table is the order of the values read: values[0] goes to maxConnections,
  // values[26] to maxTimeDiff. Moving, adding or removing an entry shifts the meaning of those
  // after it, and the 27 in the array and the loop must follow.
  int32_t* numbers[] = {
      &c.maxConnections,    &c.maxLocks,         &c.maxStateLocks,    &c.maxTableLocks,
      &c.maxObjectLocks,    &c.childTimeout,     &c.minNetBlockSize,  &c.maxNetBlockSize,
      &c.minNetObjCount,    &c.maxMemDissolve,   &c.maxBlobSize,      &c.maxMemBlob,
      &c.autoCommitFreq,    &c.maxInitFeats,     &c.maxDistinct,      &c.maxStreams,
      &c.streamPoolSize,    &c.maxLayers,        &c.maxRegistrations, &c.maxRasterColumns,
      &c.shapePointBufSize, &c.attributeBufSize, &c.blobBufSize,      &c.rasterBufSize,
      &c.maxArraySize,      &c.maxArrayBytes,    &c.maxTimeDiff};
  // The same pairing for the second group: tail[0] goes to dbmsID and tail[5] to extraSetting3.
  int32_t* further[] = {&c.dbmsID,       &c.stateCaching,  &c.extraSetting1,
                        &c.tcpKeepAlive, &c.extraSetting2, &c.extraSetting3};
  int32_t values[27] = {};
  int32_t tail[6] = {};
  char paths[3][AdminExchange::kPathRoom] = {};
  rc = x.read_configuration(values, paths, tail);
  if (rc != 0) return rc;
  for (int k = 0; k < 27; ++k) *numbers[k] = values[k];
  for (int k = 0; k < 6; ++k) *further[k] = tail[k];
  // The size of the target field rules each copy, so kPathRoom must not be smaller than any of the
  // three path fields.
  std::memcpy(c.homePath, paths[0], sizeof c.homePath);
  std::memcpy(c.logPath, paths[1], sizeof c.logPath);
  std::memcpy(c.tmpPath, paths[2], sizeof c.tmpPath);
  if (rc == 0) *config = c;
  return rc;
}

// The answer is gathered in a local record, so *status changes only when the whole exchange
// succeeded.
int TQ_instance_status(const char* server, const char* instance, TQ_INSTANCE_STATUS* status) {
  if (status == nullptr) return TQ_NULL_ARGUMENT;
  AdminExchange x;
  int rc = x.open(server, instance, kAdminStatus);
  int32_t answer = 0;
  if (rc == 0) rc = x.read_status(&answer);
  if (rc == 0) rc = answer;
  TQ_INSTANCE_STATUS s{};
  if (rc == 0) rc = x.read_instance_status(&s);
  if (rc == 0) *status = s;
  return rc;
}

int TQ_instance_get_locks(const char* server, const char* instance, TQ_INSTANCE_LOCK** locks,
                          int32_t* count) {
  return read_list(server, instance, kAdminLocks, locks, count,
                   [](AdminExchange& x, TQ_INSTANCE_LOCK* r) { return x.read_lock(r); });
}

// The records lie in one block, so the count is not needed to release them.
void TQ_instance_free_locks(TQ_INSTANCE_LOCK* locks, int32_t) { std::free(locks); }

int TQ_instance_get_statistics(const char* server, const char* instance,
                               TQ_INSTANCE_STATS** statistics, int32_t* count) {
  return read_list(server, instance, kAdminStatistics, statistics, count,
                   [](AdminExchange& x, TQ_INSTANCE_STATS* r) { return x.read_statistics(r); });
}

void TQ_instance_free_statistics(TQ_INSTANCE_STATS* statistics, int32_t) { std::free(statistics); }

int TQ_instance_get_users(const char* server, const char* instance, TQ_INSTANCE_USER** users,
                          int32_t* count) {
  return read_list(server, instance, kAdminUsers, users, count,
                   [](AdminExchange& x, TQ_INSTANCE_USER* r) { return x.read_user(r); });
}

void TQ_instance_free_users(TQ_INSTANCE_USER* users, int32_t) { std::free(users); }

int TQ_instance_control(const char* server, const char* instance, const char* password,
                        int32_t operation, int32_t pid) {
  if (password == nullptr) return TQ_NULL_ARGUMENT;
  // A range check is enough only while the operation codes run without gaps from
  // TQ_INSTANCE_SHUTDOWN, the lowest, to TQ_INSTANCE_KILL_ALL, the highest.
  if (operation < TQ_INSTANCE_SHUTDOWN || operation > TQ_INSTANCE_KILL_ALL)
    return TQ_INVALID_ARGUMENT;
  AdminExchange x;
  int rc = x.open(server, instance, kAdminControl);
  // The password, the operation and the pid go out in this order before the status is read. The
  // pid is sent whatever the operation is, and is not checked here.
  if (rc == 0) rc = x.write_password(password);
  if (rc == 0) rc = x.write_long(operation);
  if (rc == 0) rc = x.write_long(pid);
  int32_t status = 0;
  if (rc == 0) rc = x.read_status(&status);
  // A failure of the exchange is returned ahead of the status, which is still 0 when it was never
  // read.
  return rc == 0 ? status : rc;
}

int TQ_instance_start(const char* home, const char* password) {
  if (password == nullptr) return TQ_NULL_ARGUMENT;
  // An empty home is passed on as null, so start_listener sees a single form of "not given".
  return start_listener(home != nullptr && home[0] != '\0' ? home : nullptr, password);
}

}  // extern "C"
