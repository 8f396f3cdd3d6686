/*
 * Ties the disk records to their JSON keys. Most go through a field table, while the map of modes
 * by disk id has no fixed keys and is set up as a container instead. The status record joins the
 * two, holding the whole map under one key.
 */
#include "pkg/models/disks.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kDiskWriteModeStatusFields[] = {
    F<&DiskWriteModeStatus::DiskLabel>("disk_label", Always()),
    F<&DiskWriteModeStatus::RequiresAutomaticWriteModeCalibration>(
        "requires_automatic_write_mode_calibration", Always()),
    F<&DiskWriteModeStatus::WriteModeAutomatic>("write_mode_automatic", Always()),
    F<&DiskWriteModeStatus::WriteModeManual>("write_mode_manual", Always()),
};

// The map is Optional(), so a request can change the calibration mode alone.
constexpr Field kDiskWriteModesStatusFields[] = {
    F<&DiskWriteModesStatus::CalibrationMode>("calibration_mode", Always()),
    F<&DiskWriteModesStatus::DiskWriteModes>("disk_write_modes", Optional()),
};

// Both keys are Required(): the test has no default path or worker count to fall back on here.
constexpr Field kDiskReadWriteTestRequestFields[] = {
    F<&DiskReadWriteTestRequest::Path>("path", Required()),
    F<&DiskReadWriteTestRequest::WorkerCount>("worker_count", Required()),
};

constexpr Field kDiskReadWriteTestResponseFields[] = {
    F<&DiskReadWriteTestResponse::ChunkSize>("chunk_size", AlwaysRO()),
    F<&DiskReadWriteTestResponse::ParallelReadSpeedBps>("parallel_read_speed_bps", AlwaysRO()),
    F<&DiskReadWriteTestResponse::ParallelWriteSpeedBps>("parallel_write_speed_bps", AlwaysRO()),
    F<&DiskReadWriteTestResponse::Path>("path", AlwaysRO()),
    F<&DiskReadWriteTestResponse::SerialReadSpeedBps>("serial_read_speed_bps", AlwaysRO()),
    F<&DiskReadWriteTestResponse::SerialWriteSpeedBps>("serial_write_speed_bps", AlwaysRO()),
    F<&DiskReadWriteTestResponse::WorkerCount>("worker_count", AlwaysRO()),
};

}  // namespace

// DiskWriteModes is a map, so in place of a table it takes one rule, Always(), for its entries;
// the record that contains it sets the rule for the map as a whole.
VUSK_MODEL(DiskWriteModeStatus, kDiskWriteModeStatusFields)
VUSK_MODEL_CONTAINER(DiskWriteModes, Always())
VUSK_MODEL(DiskWriteModesStatus, kDiskWriteModesStatusFields)
VUSK_MODEL(DiskReadWriteTestRequest, kDiskReadWriteTestRequestFields)
VUSK_MODEL(DiskReadWriteTestResponse, kDiskReadWriteTestResponseFields)

}  // namespace vusk::models
