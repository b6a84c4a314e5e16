// The channel: life, request codes and the dispatch of every typed operation to the
// transport of the channel's communication type. The channel moves no bytes itself.
#include "base/system/channel.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "base/system/channel_trace.h"
#include "base/system/command_names.h"
#include "base/system/so_stream.h"
#include "base/system/xdr_stream.h"
#include "vek/channel_raster.h"
#include "vek/channel_shape.h"

namespace vek::ch {

namespace {

// One row per communication type. A transport that is not built in leaves create null,
// and CH_create refuses its type. The XDR and memory transports plug in here.
struct TransportKind {
  const char* trace_header;
  bool (*create)(CHANNEL& channel, int* socket);
  void (*destroy)(CHANNEL& channel);
  Transport* (*get)(CHANNEL& channel);
};

bool create_socket(CHANNEL& channel, int* socket) {
  if (socket == nullptr) return false;
  channel.so_stream = SO_create(socket, 4096, 8192);
  return channel.so_stream != nullptr;
}
void destroy_socket(CHANNEL& channel) {
  SO_destroy(channel.so_stream);
  channel.so_stream = nullptr;
}
Transport* socket_of(CHANNEL& channel) { return channel.so_stream; }

// Shared memory is attached by the host after creation; nothing to make.
bool create_nothing(CHANNEL&, int*) { return true; }
void destroy_nothing(CHANNEL&) {}
Transport* nothing_attached(CHANNEL&) { return nullptr; }

constexpr TransportKind kKinds[] = {
    {"\tCommunication type SOCKET", create_socket, destroy_socket, socket_of},
    {"\tCommunication type XDR", create_xdr, destroy_xdr, xdr_of},
    {"\tCommunication type COORDINATED MEMORY", nullptr, destroy_nothing, nothing_attached},
    {"\tCommunication type SHARED MEMORY", create_nothing, destroy_nothing, nothing_attached},
};
constexpr int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

const TransportKind* kind_of(const CHANNEL& channel) {
  if (channel.comm_type < 0 || channel.comm_type >= kKindCount) return nullptr;
  return &kKinds[channel.comm_type];
}

bool tracing(const CHANNEL& channel, std::uint16_t flag) {
  return channel.trace_file != nullptr && (channel.trace_flags & flag) != 0;
}

// A write: its trace entry first, whatever the outcome.
template <typename Op>
int write_op(CHANNEL* channel, std::string_view name, Op&& op) {
  Transport* t = transport_of(channel);
  if (t == nullptr) return -1;
  if (tracing(*channel, CH_TRACE_WRITES)) trace::value(*channel, 'W', name);
  return op(*t);
}

// A read: its trace entry after a successful transfer only.
template <typename Op>
int read_op(CHANNEL* channel, std::string_view name, Op&& op) {
  Transport* t = transport_of(channel);
  if (t == nullptr) return -1;
  const int rc = op(*t);
  if (rc == 0 && tracing(*channel, CH_TRACE_READS)) trace::value(*channel, 'R', name);
  return rc;
}

bool old(const CHANNEL* channel) { return channel->old_protocol != 0; }

}  // namespace

Transport* transport_of(CHANNEL* channel) {
  if (channel == nullptr) return nullptr;
  const TransportKind* kind = kind_of(*channel);
  return kind == nullptr ? nullptr : kind->get(*channel);
}

int read_string(CHANNEL* channel, std::span<char> room) {
  return read_op(channel, "read_string", [&](Transport& t) {
    return t.read_string(room.data(), static_cast<std::int32_t>(room.size()));
  });
}

int read_short_array(CHANNEL* channel, std::int16_t* count, std::span<std::int16_t> room) {
  return read_op(channel, "read_short_array", [&](Transport& t) {
    return t.read_short_array(count, room.data(), static_cast<std::int32_t>(room.size()));
  });
}

int read_blob_seg(CHANNEL* channel, std::span<std::uint8_t> room, std::int32_t* length,
                  std::int32_t* last) {
  return read_op(channel, "read_blob_seg", [&](Transport& t) {
    return t.read_blob_seg(room.data(), length, last, static_cast<std::int32_t>(room.size()));
  });
}

#define VEK_LIST_READER(name, type, member)                                        \
  int name(CHANNEL* channel, std::span<type> room, std::int32_t* count) {          \
    return read_op(channel, #name, [&](Transport& t) {                             \
      return t.member(room.data(), count, static_cast<std::int32_t>(room.size())); \
    });                                                                            \
  }
VEK_LIST_READER(read_state_list, TQ_STATEINFO, read_states)
VEK_LIST_READER(read_version_list, TQ_VERSIONINFO, read_versions)
VEK_LIST_READER(read_locator_list, TQ_LOCATORINFO, read_locators)
VEK_LIST_READER(read_metadata_list, TQ_METADATAINFO, read_metadata)
VEK_LIST_READER(read_object_lock_list, TQ_OBJECTLOCKINFO, read_object_locks)
VEK_LIST_READER(read_layer_locks_list, TQ_LAYER_LOCKS, read_layer_locks)
VEK_LIST_READER(read_table_lock_list, TQ_TABLE_LOCK, read_table_locks)
VEK_LIST_READER(read_version_lock_list, TQ_VERSION_LOCK, read_version_locks)
VEK_LIST_READER(read_registration_list, TQ_REGINFO, read_registrations)
VEK_LIST_READER(read_logfile_list, TQ_LOGINFO, read_logfiles)
VEK_LIST_READER(read_rastercolumn_list, TQ_RASCOLINFO, read_rastercolumns)
VEK_LIST_READER(read_rasterband_list, TQ_RASBANDINFO, read_rasterbands)
#undef VEK_LIST_READER

}  // namespace vek::ch

using vek::ch::read_op;
using vek::ch::Transport;
using vek::ch::write_op;

// Channel life.

extern "C" CHANNEL* CH_create(int type, int old_protocol, int* socket) {
  auto* channel = static_cast<CHANNEL*>(std::calloc(1, sizeof(CHANNEL)));
  if (channel == nullptr) return nullptr;
  channel->cm_stream = nullptr;
  channel->comm_type = type;
  const vek::ch::TransportKind* kind = vek::ch::kind_of(*channel);
  if (kind == nullptr || kind->create == nullptr || !kind->create(*channel, socket)) {
    std::free(channel);
    return nullptr;
  }
  channel->old_protocol = old_protocol;
  std::string_view tried;
  if (!vek::ch::trace::open(*channel, tried)) {
    std::printf("ERROR OPENING INTERCEPT FILE %.*s. ABORT INTERCEPTION !\n",
                static_cast<int>(tried.size()), tried.data());
    channel->trace_file = nullptr;
    channel->trace_flags = 0;
  }
  if (channel->trace_file != nullptr) {
    vek::ch::trace::line(*channel, "Additional Information:");
    vek::ch::trace::line(*channel, kind->trace_header);
    vek::ch::trace::line(
        *channel,
        std::string_view(
            "--------------------------------------------------------------------------"));
    vek::ch::trace::line(*channel, " ");
  }
  return channel;
}

extern "C" void CH_destroy(CHANNEL* channel) {
  if (channel == nullptr) return;
  if (const vek::ch::TransportKind* kind = vek::ch::kind_of(*channel); kind != nullptr) {
    kind->destroy(*channel);
  }
  if (channel->trace_file != nullptr) vek::ch::trace::close(*channel);
  std::free(channel);
}

// This build carries no memory transports: no channel holds a coordinated-memory end, and
// there is no shared-memory transport whose peer could be opened.
extern "C" void CH_join_cmem(CHANNEL* a, CHANNEL* b) {
  if (a == nullptr || b == nullptr || a->cm_stream == nullptr || b->cm_stream == nullptr) return;
}

extern "C" int CH_set_shared_memory(SHM_STREAM* shm, CHANNEL* channel, int) {
  if (shm == nullptr || channel == nullptr || channel->comm_type != CH_SHARED_MEMORY) return -1;
  return -1;
}

extern "C" int CH_flush(CHANNEL* channel) {
  if (channel == nullptr) return -1;
  // The memory transports hand every value over at once: nothing is ever pending.
  if (channel->comm_type == CH_COORDINATED_MEMORY || channel->comm_type == CH_SHARED_MEMORY) {
    return 0;
  }
  Transport* t = vek::ch::transport_of(channel);
  return t == nullptr ? -1 : t->flush();
}

extern "C" int CH_data_waiting(CHANNEL* channel) {
  Transport* t = vek::ch::transport_of(channel);
  return t == nullptr ? -1 : t->data_waiting();
}

extern "C" int CH_is_old_protocol(CHANNEL* channel) {
  return channel == nullptr ? 0 : channel->old_protocol;
}

extern "C" int CH_is_xdr(CHANNEL* channel) {
  return channel != nullptr && channel->comm_type == CH_XDR ? 1 : 0;
}

// Request codes.

extern "C" int CH_write_command(CHANNEL* channel, int32_t code) {
  Transport* t = vek::ch::transport_of(channel);
  if (t == nullptr) return -1;
  if (vek::ch::tracing(*channel, CH_TRACE_COMMANDS | CH_TRACE_WRITES)) {
    vek::ch::trace::command(*channel, 'W', code);
  }
  if (channel->old_protocol != 0) {
    if (code < 0 || code >= VEK_COMMAND_COUNT) {
      std::fprintf(stderr, "CH_write_command: unrecognized command code %d!\n", code);
      return -1;
    }
    code = OLD_COMMAND_CODES[code];
    if (code == -1) return TQ_REFUSED;
  }
  return t->write_long(code);
}

extern "C" int CH_read_command(CHANNEL* channel, int32_t* code) {
  Transport* t = vek::ch::transport_of(channel);
  if (t == nullptr || code == nullptr) return -1;
  const int rc = t->read_long(code);
  if (rc != 0) return rc;
  if (vek::ch::tracing(*channel, CH_TRACE_COMMANDS | CH_TRACE_READS)) {
    vek::ch::trace::command(*channel, 'R', *code);
  }
  return 0;
}

// Typed operations: each hands its arguments to the transport's operation of the same
// name; the records with older forms pick them on an old-protocol channel.

#define VEK_CH_WRITE(name, params, call)                                   \
  extern "C" int CH_##name params {                                        \
    return write_op(channel, #name, [&](Transport& t) { return t.call; }); \
  }
#define VEK_CH_READ(name, params, call)                                   \
  extern "C" int CH_##name params {                                       \
    return read_op(channel, #name, [&](Transport& t) { return t.call; }); \
  }

VEK_CH_WRITE(write_long, (CHANNEL * channel, int32_t v), write_long(v))
VEK_CH_READ(read_long, (CHANNEL * channel, int32_t* v), read_long(v))
VEK_CH_WRITE(write_ulong, (CHANNEL * channel, uint32_t v), write_ulong(v))
VEK_CH_READ(read_ulong, (CHANNEL * channel, uint32_t* v), read_ulong(v))
VEK_CH_WRITE(write_short, (CHANNEL * channel, int16_t v), write_short(v))
VEK_CH_READ(read_short, (CHANNEL * channel, int16_t* v), read_short(v))
VEK_CH_WRITE(write_float, (CHANNEL * channel, float v), write_float(v))
VEK_CH_READ(read_float, (CHANNEL * channel, float* v), read_float(v))
VEK_CH_WRITE(write_lfloat, (CHANNEL * channel, double v), write_lfloat(v))
VEK_CH_READ(read_lfloat, (CHANNEL * channel, double* v), read_lfloat(v))
VEK_CH_WRITE(write_lfloat_array, (CHANNEL * channel, const double* v, int32_t n),
             write_lfloat_array(v, n))
VEK_CH_READ(read_lfloat_array, (CHANNEL * channel, double* v, int32_t n), read_lfloat_array(v, n))
VEK_CH_WRITE(write_fid_array, (CHANNEL * channel, const int32_t* v, int32_t n),
             write_fid_array(v, n))
VEK_CH_READ(read_fid_array, (CHANNEL * channel, int32_t* v, int32_t n), read_fid_array(v, n))
VEK_CH_WRITE(write_short_array, (CHANNEL * channel, int16_t n, const int16_t* v),
             write_short_array(n, v))
VEK_CH_READ(read_short_array, (CHANNEL * channel, int16_t* n, int16_t* v),
            read_short_array(n, v, vek::ch::kShortArrayRoom))
VEK_CH_WRITE(write_string, (CHANNEL * channel, const char* text), write_string(text))
VEK_CH_READ(read_string, (CHANNEL * channel, char* buffer),
            read_string(buffer, vek::ch::kStringRoom))
VEK_CH_WRITE(write_dynamic_string, (CHANNEL * channel, const char* text),
             write_dynamic_string(text))
VEK_CH_READ(read_dynamic_string, (CHANNEL * channel, char** text), read_dynamic_string(text))
VEK_CH_WRITE(write_date, (CHANNEL * channel, const TQ_DATETIME* v), write_date(v))
VEK_CH_READ(read_date, (CHANNEL * channel, TQ_DATETIME* v), read_date(v))
VEK_CH_WRITE(write_block, (CHANNEL * channel, const void* data, int32_t n), write_block(data, n))
VEK_CH_READ(read_block, (CHANNEL * channel, void* buffer, int32_t n), read_block(buffer, n))
VEK_CH_WRITE(write_blob_seg, (CHANNEL * channel, const void* data, int32_t length, int32_t last),
             write_blob_seg(data, length, last))
VEK_CH_READ(read_blob_seg, (CHANNEL * channel, void* buffer, int32_t* length, int32_t* last),
            read_blob_seg(buffer, length, last, vek::ch::kBlobSegmentRoom))
VEK_CH_WRITE(write_blob_end, (CHANNEL * channel, int32_t total, int32_t flag),
             write_blob_end(total, flag))
VEK_CH_READ(read_blob_end, (CHANNEL * channel, int32_t total, int32_t flag),
            read_blob_end(total, flag))
VEK_CH_WRITE(write_envp, (CHANNEL * channel, const ENVELOPE* v), write_envp(v))
VEK_CH_READ(read_envp, (CHANNEL * channel, ENVELOPE* v), read_envp(v))
VEK_CH_WRITE(write_pt3d, (CHANNEL * channel, const POINT3D* v), write_pt3d(v))
VEK_CH_READ(read_pt3d, (CHANNEL * channel, POINT3D* v), read_pt3d(v))
VEK_CH_WRITE(write_release, (CHANNEL * channel, const RELEASE* v), write_release(v))
// The XDR form chooses its own layout from the major number; the others read the older
// image from an old-protocol peer.
VEK_CH_READ(read_release, (CHANNEL * channel, RELEASE* v),
            read_release(v, vek::ch::old(channel) && channel->comm_type != CH_XDR))
VEK_CH_WRITE(write_construct, (CHANNEL * channel, const TQ_SQL_CONSTRUCT* v),
             write_construct(v, vek::ch::old(channel) && channel->comm_type == CH_XDR))
VEK_CH_READ(read_construct, (CHANNEL * channel, TQ_SQL_CONSTRUCT* v),
            read_construct(v, vek::ch::old(channel) && channel->comm_type == CH_XDR))
VEK_CH_WRITE(write_column_def, (CHANNEL * channel, int16_t n, const TQ_COLUMN_DEF* v),
             write_column_def(n, v, vek::ch::old(channel)))
VEK_CH_READ(read_column_def, (CHANNEL * channel, int16_t* n, TQ_COLUMN_DEF** v),
            read_column_def(n, v, vek::ch::old(channel)))
VEK_CH_WRITE(write_query_info, (CHANNEL * channel, const TQ_QUERYINFO* v), write_query_info(v))
VEK_CH_READ(read_query_info, (CHANNEL * channel, TQ_QUERYINFO* v), read_query_info(v))
VEK_CH_WRITE(write_tq_si_stats, (CHANNEL * channel, const S_INDEX_STATS* v), write_si_stats(v))
VEK_CH_READ(read_tq_si_stats, (CHANNEL * channel, S_INDEX_STATS* v), read_si_stats(v))
VEK_CH_WRITE(write_tq_layer_stats, (CHANNEL * channel, const LAYER_STATS* v), write_layer_stats(v))
VEK_CH_READ(read_tq_layer_stats, (CHANNEL * channel, LAYER_STATS* v), read_layer_stats(v))

VEK_CH_WRITE(write_tq_layer_locks_list, (CHANNEL * channel, const TQ_LAYER_LOCKS* v, int32_t n),
             write_layer_locks(v, n))
VEK_CH_READ(read_tq_layer_locks_list, (CHANNEL * channel, TQ_LAYER_LOCKS* v, int32_t* n),
            read_layer_locks(v, n, vek::ch::kLockListRoom))
VEK_CH_WRITE(write_tq_table_lock_list, (CHANNEL * channel, const TQ_TABLE_LOCK* v, int32_t n),
             write_table_locks(v, n))
VEK_CH_READ(read_tq_table_lock_list, (CHANNEL * channel, TQ_TABLE_LOCK* v, int32_t* n),
            read_table_locks(v, n, vek::ch::kLockListRoom))
VEK_CH_WRITE(write_tq_version_lock_list, (CHANNEL * channel, const TQ_VERSION_LOCK* v, int32_t n),
             write_version_locks(v, n))
VEK_CH_READ(read_tq_version_lock_list, (CHANNEL * channel, TQ_VERSION_LOCK* v, int32_t* n),
            read_version_locks(v, n, vek::ch::kLockListRoom))
VEK_CH_WRITE(write_object_lock, (CHANNEL * channel, const TQ_OBJECTLOCKINFO* v),
             write_object_lock(v))
VEK_CH_READ(read_object_lock, (CHANNEL * channel, TQ_OBJECTLOCKINFO* v), read_object_lock(v))
VEK_CH_WRITE(write_object_lock_list, (CHANNEL * channel, const TQ_OBJECTLOCKINFO* v, int32_t n),
             write_object_locks(v, n))
VEK_CH_READ(read_object_lock_list, (CHANNEL * channel, TQ_OBJECTLOCKINFO* v, int32_t* n),
            read_object_locks(v, n, vek::ch::kLockListRoom))
VEK_CH_WRITE(write_metadata, (CHANNEL * channel, const TQ_METADATAINFO* v), write_metadata_one(v))
VEK_CH_READ(read_metadata, (CHANNEL * channel, TQ_METADATAINFO* v), read_metadata_one(v))
VEK_CH_WRITE(write_metadata_list, (CHANNEL * channel, const TQ_METADATAINFO* v, int32_t n),
             write_metadata(v, n))
VEK_CH_READ(read_metadata_list, (CHANNEL * channel, TQ_METADATAINFO* v, int32_t* n),
            read_metadata(v, n, vek::ch::kRecordListRoom))
VEK_CH_WRITE(write_state, (CHANNEL * channel, const TQ_STATEINFO* v), write_state(v))
VEK_CH_READ(read_state, (CHANNEL * channel, TQ_STATEINFO* v), read_state(v))
VEK_CH_WRITE(write_state_list, (CHANNEL * channel, const TQ_STATEINFO* v, int32_t n),
             write_states(v, n))
VEK_CH_READ(read_state_list, (CHANNEL * channel, TQ_STATEINFO* v, int32_t* n),
            read_states(v, n, vek::ch::kRecordListRoom))
VEK_CH_WRITE(write_version, (CHANNEL * channel, const TQ_VERSIONINFO* v), write_version(v))
VEK_CH_READ(read_version, (CHANNEL * channel, TQ_VERSIONINFO* v), read_version(v))
VEK_CH_WRITE(write_version_list, (CHANNEL * channel, const TQ_VERSIONINFO* v, int32_t n),
             write_versions(v, n))
VEK_CH_READ(read_version_list, (CHANNEL * channel, TQ_VERSIONINFO* v, int32_t* n),
            read_versions(v, n, vek::ch::kRecordListRoom))
VEK_CH_WRITE(write_locator, (CHANNEL * channel, const TQ_LOCATORINFO* v), write_locator(v))
VEK_CH_READ(read_locator, (CHANNEL * channel, TQ_LOCATORINFO* v), read_locator(v))
VEK_CH_WRITE(write_locator_list, (CHANNEL * channel, const TQ_LOCATORINFO* v, int32_t n),
             write_locators(v, n))
VEK_CH_READ(read_locator_list, (CHANNEL * channel, TQ_LOCATORINFO* v, int32_t* n),
            read_locators(v, n, vek::ch::kRecordListRoom))
VEK_CH_WRITE(write_registration, (CHANNEL * channel, const TQ_REGINFO* v), write_registration(v))
VEK_CH_READ(read_registration, (CHANNEL * channel, TQ_REGINFO* v), read_registration(v))
VEK_CH_WRITE(write_registration_list, (CHANNEL * channel, const TQ_REGINFO* v, int32_t n),
             write_registrations(v, n))
VEK_CH_READ(read_registration_list, (CHANNEL * channel, TQ_REGINFO* v, int32_t* n),
            read_registrations(v, n, vek::ch::kRecordListRoom))
VEK_CH_WRITE(write_logfile, (CHANNEL * channel, const TQ_LOGINFO* v), write_logfile(v))
VEK_CH_READ(read_logfile, (CHANNEL * channel, TQ_LOGINFO* v), read_logfile(v))
VEK_CH_WRITE(write_logfile_list, (CHANNEL * channel, const TQ_LOGINFO* v, int32_t n),
             write_logfiles(v, n))
VEK_CH_READ(read_logfile_list, (CHANNEL * channel, TQ_LOGINFO* v, int32_t* n),
            read_logfiles(v, n, vek::ch::kRecordListRoom))
VEK_CH_WRITE(writef, (CHANNEL * channel, const FEATURE_STRUCT* v), writef(v))
VEK_CH_READ(readf, (CHANNEL * channel, FEATURE_STRUCT* v, int allocate), readf(v, allocate != 0))
VEK_CH_WRITE(write_compressed_feature, (CHANNEL * channel, const TQS_COMP_FEATURE* v),
             write_compressed_feature(v))
VEK_CH_READ(read_compressed_feature, (CHANNEL * channel, TQS_COMP_FEATURE* v),
            read_compressed_feature(v))
VEK_CH_WRITE(write_coordref, (CHANNEL * channel, const COORDREF* v),
             write_coordref(v, vek::ch::old(channel)))
VEK_CH_READ(read_coordref, (CHANNEL * channel, COORDREF* v),
            read_coordref(v, vek::ch::old(channel)))
VEK_CH_WRITE(write_layer, (CHANNEL * channel, const TQ_LAYERINFO* v),
             write_layers_n(v, 1, vek::ch::old(channel)))
VEK_CH_READ(read_layer, (CHANNEL * channel, TQ_LAYERINFO* v),
            read_layers_n(v, 1, vek::ch::old(channel)))
VEK_CH_WRITE(write_layer_list, (CHANNEL * channel, const TQ_LAYERINFO* v, int32_t n),
             write_layers(v, n, vek::ch::old(channel)))
VEK_CH_READ(read_layer_list, (CHANNEL * channel, TQ_LAYERINFO* v, int32_t* n),
            read_layers(v, n, vek::ch::kRecordListRoom, vek::ch::old(channel)))
VEK_CH_WRITE(write_spatialref, (CHANNEL * channel, const TQ_SPATIALREFINFO* v),
             write_spatialrefs_n(v, 1))
VEK_CH_READ(read_spatialref, (CHANNEL * channel, TQ_SPATIALREFINFO* v), read_spatialrefs_n(v, 1))
VEK_CH_WRITE(write_spatialref_list, (CHANNEL * channel, const TQ_SPATIALREFINFO* v, int32_t n),
             write_spatialrefs(v, n))
VEK_CH_READ(read_spatialref_list, (CHANNEL * channel, TQ_SPATIALREFINFO* v, int32_t* n),
            read_spatialrefs(v, n, vek::ch::kRecordListRoom))
VEK_CH_WRITE(write_raster, (CHANNEL * channel, const TQ_RASTERINFO* v), write_raster(v))
VEK_CH_READ(read_raster, (CHANNEL * channel, TQ_RASTERINFO* v), read_raster(v))
VEK_CH_WRITE(write_rasconstraint, (CHANNEL * channel, const TQ_RASCONSTRAINT* v),
             write_rasconstraint(v))
VEK_CH_READ(read_rasconstraint, (CHANNEL * channel, TQ_RASCONSTRAINT** v), read_rasconstraint(v))
VEK_CH_WRITE(write_rastercolumn, (CHANNEL * channel, const TQ_RASCOLINFO* v),
             write_rastercolumns_n(v, 1))
VEK_CH_READ(read_rastercolumn, (CHANNEL * channel, TQ_RASCOLINFO* v), read_rastercolumns_n(v, 1))
VEK_CH_WRITE(write_rastercolumn_list, (CHANNEL * channel, const TQ_RASCOLINFO* v, int32_t n),
             write_rastercolumns(v, n))
VEK_CH_READ(read_rastercolumn_list, (CHANNEL * channel, TQ_RASCOLINFO* v, int32_t* n),
            read_rastercolumns(v, n, vek::ch::kRecordListRoom))
VEK_CH_WRITE(write_rasterband, (CHANNEL * channel, const TQ_RASBANDINFO* v),
             write_rasterbands_n(v, 1))
VEK_CH_READ(read_rasterband, (CHANNEL * channel, TQ_RASBANDINFO* v), read_rasterbands_n(v, 1))
VEK_CH_WRITE(write_rasterband_list, (CHANNEL * channel, const TQ_RASBANDINFO* v, int32_t n),
             write_rasterbands(v, n))
VEK_CH_READ(read_rasterband_list, (CHANNEL * channel, TQ_RASBANDINFO* v, int32_t* n),
            read_rasterbands(v, n, vek::ch::kBandListRoom))
VEK_CH_WRITE(write_input_desc, (CHANNEL * channel, int16_t n, const TQ_INPUT_DESC* v),
             write_input_desc(n, v))
VEK_CH_READ(read_input_desc, (CHANNEL * channel, int16_t* n, TQ_INPUT_DESC** v),
            read_input_desc(n, v))
VEK_CH_WRITE(write_index_def, (CHANNEL * channel, int16_t n, const TQ_INDEX_DEF* v),
             write_index_def(n, v))
VEK_CH_READ(read_index_def, (CHANNEL * channel, int16_t* n, TQ_INDEX_DEF** v), read_index_def(n, v))

#undef VEK_CH_WRITE
#undef VEK_CH_READ

// The raster attribute travels untraced.
extern "C" int CH_write_rasterattr(CHANNEL* channel, const TQ_RASTERATTR* v) {
  Transport* t = vek::ch::transport_of(channel);
  return t == nullptr ? -1 : t->write_rasterattr(v);
}
extern "C" int CH_read_rasterattr(CHANNEL* channel, TQ_RASTERATTR* v) {
  Transport* t = vek::ch::transport_of(channel);
  return t == nullptr ? -1 : t->read_rasterattr(v);
}
