// The XDR transport: every value the channel moves becomes one record-marked XDR record on
// the socket. A write closes the record before it (without sending); a read, a flush or a
// full send buffer sends what is closed. One thread at a time.
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>

#include "base/system/transport.h"
#include "vek/channel.h"
#include "vek/xdr_stream.h"

struct XDR_STREAM final : vek::ch::Transport {
  XDR_STREAM(int* socket_variable, unsigned send_size, unsigned receive_size);
  ~XDR_STREAM() override;

  // Value prologues: begin a new record for a write, send the pending one before a read.
  void begin_write();
  bool begin_read();
  // A value's body, with its prologue and (for reads) the skip to the next record.
  template <typename F>
  int write_with(F&& body) {
    if (failed()) return -1;
    begin_write();
    return body() ? 0 : -1;
  }
  template <typename F>
  int read_with(F&& body) {
    if (failed() || !begin_read()) return -1;
    if (!body()) return -1;
    return xdrrec_skiprecord(&xdr) ? 0 : -1;
  }

  int flush() override;
  int data_waiting() override;

  int write_long(std::int32_t v) override;
  int read_long(std::int32_t* v) override;
  int write_ulong(std::uint32_t v) override;
  int read_ulong(std::uint32_t* v) override;
  int write_short(std::int16_t v) override;
  int read_short(std::int16_t* v) override;
  int write_float(float v) override;
  int read_float(float* v) override;
  int write_lfloat(double v) override;
  int read_lfloat(double* v) override;
  int write_lfloat_array(const double* v, std::int32_t n) override;
  int read_lfloat_array(double* v, std::int32_t n) override;
  int write_fid_array(const std::int32_t* v, std::int32_t n) override;
  int read_fid_array(std::int32_t* v, std::int32_t n) override;
  int write_short_array(std::int16_t n, const std::int16_t* v) override;
  int read_short_array(std::int16_t* n, std::int16_t* v, std::int32_t room) override;
  int write_string(const char* text) override;
  int read_string(char* buffer, std::int32_t room) override;
  int write_dynamic_string(const char* text) override;
  int read_dynamic_string(char** text) override;
  int write_date(const TQ_DATETIME* v) override;
  int read_date(TQ_DATETIME* v) override;
  int write_block(const void* data, std::int32_t n) override;
  int read_block(void* buffer, std::int32_t n) override;
  int write_blob_seg(const void* data, std::int32_t length, std::int32_t last) override;
  int read_blob_seg(void* buffer, std::int32_t* length, std::int32_t* last,
                    std::int32_t room) override;
  int write_blob_end(std::int32_t total, std::int32_t flush) override;
  int read_blob_end(std::int32_t total, std::int32_t skip) override;
  int write_envp(const ENVELOPE* v) override;
  int read_envp(ENVELOPE* v) override;
  int write_pt3d(const POINT3D* v) override;
  int read_pt3d(POINT3D* v) override;

  int write_release(const RELEASE* v) override;
  int read_release(RELEASE* v, bool older) override;
  int write_si_stats(const S_INDEX_STATS* v) override;
  int read_si_stats(S_INDEX_STATS* v) override;
  int write_layer_stats(const LAYER_STATS* v) override;
  int read_layer_stats(LAYER_STATS* v) override;

  int write_layer_locks(const TQ_LAYER_LOCKS* v, std::int32_t n) override;
  int read_layer_locks(TQ_LAYER_LOCKS* v, std::int32_t* n, std::int32_t room) override;
  int write_table_locks(const TQ_TABLE_LOCK* v, std::int32_t n) override;
  int read_table_locks(TQ_TABLE_LOCK* v, std::int32_t* n, std::int32_t room) override;
  int write_version_locks(const TQ_VERSION_LOCK* v, std::int32_t n) override;
  int read_version_locks(TQ_VERSION_LOCK* v, std::int32_t* n, std::int32_t room) override;
  int write_object_locks(const TQ_OBJECTLOCKINFO* v, std::int32_t n) override;
  int read_object_locks(TQ_OBJECTLOCKINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_metadata(const TQ_METADATAINFO* v, std::int32_t n) override;
  int read_metadata(TQ_METADATAINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_versions(const TQ_VERSIONINFO* v, std::int32_t n) override;
  int read_versions(TQ_VERSIONINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_registrations(const TQ_REGINFO* v, std::int32_t n) override;
  int read_registrations(TQ_REGINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_logfiles(const TQ_LOGINFO* v, std::int32_t n) override;
  int read_logfiles(TQ_LOGINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_registration(const TQ_REGINFO* v) override;
  int read_registration(TQ_REGINFO* v) override;
  int write_logfile(const TQ_LOGINFO* v) override;
  int read_logfile(TQ_LOGINFO* v) override;
  int write_object_lock(const TQ_OBJECTLOCKINFO* v) override;
  int read_object_lock(TQ_OBJECTLOCKINFO* v) override;
  int write_metadata_one(const TQ_METADATAINFO* v) override;
  int read_metadata_one(TQ_METADATAINFO* v) override;
  int write_version(const TQ_VERSIONINFO* v) override;
  int read_version(TQ_VERSIONINFO* v) override;

  int write_coordref(const COORDREF* v, bool older) override;
  int read_coordref(COORDREF* v, bool older) override;
  int write_layers_n(const TQ_LAYERINFO* v, std::int32_t n, bool older) override;
  int read_layers_n(TQ_LAYERINFO* v, std::int32_t n, bool older) override;
  int write_layers(const TQ_LAYERINFO* v, std::int32_t n, bool older) override;
  int read_layers(TQ_LAYERINFO* v, std::int32_t* n, std::int32_t room, bool older) override;
  int write_raster(const TQ_RASTERINFO* v) override;
  int read_raster(TQ_RASTERINFO* v) override;
  // Raster records (xdr_raster.cpp).
  int write_rastercolumns_n(const TQ_RASCOLINFO* v, std::int32_t n) override;
  int read_rastercolumns_n(TQ_RASCOLINFO* v, std::int32_t n) override;
  int write_rastercolumns(const TQ_RASCOLINFO* v, std::int32_t n) override;
  int read_rastercolumns(TQ_RASCOLINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_rasterbands_n(const TQ_RASBANDINFO* v, std::int32_t n) override;
  int read_rasterbands_n(TQ_RASBANDINFO* v, std::int32_t n) override;
  int write_rasterbands(const TQ_RASBANDINFO* v, std::int32_t n) override;
  int read_rasterbands(TQ_RASBANDINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_rasterattr(const TQ_RASTERATTR* v) override;
  int read_rasterattr(TQ_RASTERATTR* v) override;
  int write_rasconstraint(const TQ_RASCONSTRAINT* v) override;
  int read_rasconstraint(TQ_RASCONSTRAINT** v) override;

  XDR xdr{};
  int* socket_variable;
  int socket_at_creation;
  bool blob_in_progress = false;
  bool created = false;
};

namespace vek::ch {

// The channel's slot for communication type 1.
bool create_xdr(CHANNEL& channel, int* socket);
void destroy_xdr(CHANNEL& channel);
Transport* xdr_of(CHANNEL& channel);

}  // namespace vek::ch
