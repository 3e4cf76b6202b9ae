#!/usr/bin/env bash
# Checks what libbinder_ndk.so exports: every function of the binder C API and of the
# host's test hooks, and nothing outside the C API's name families (no C++ symbol of the
# implementation or of the standard library; host-only helpers are ABinderHost_*).
#   check_exports.sh path/to/libbinder_ndk.so
set -euo pipefail
lib="$1"
expected=(
  AStatus_newOk AStatus_fromExceptionCode AStatus_fromExceptionCodeWithMessage
  AStatus_fromServiceSpecificError AStatus_fromServiceSpecificErrorWithMessage AStatus_fromStatus
  AStatus_isOk AStatus_getExceptionCode AStatus_getServiceSpecificError AStatus_getStatus
  AStatus_getMessage AStatus_getDescription AStatus_deleteDescription AStatus_delete
  AParcel_create AParcel_delete AParcel_getDataSize AParcel_getDataPosition AParcel_setDataPosition
  AParcel_writeInt32 AParcel_readInt32 AParcel_writeBool AParcel_readBool
  AParcel_writeString AParcel_readString AParcel_writeByteArray AParcel_readByteArray
  AParcel_writeStrongBinder AParcel_readStrongBinder AParcel_writeStatusHeader AParcel_readStatusHeader
  AIBinder_Class_define AIBinder_Class_setOnDump AIBinder_Class_setHandleShellCommand
  AIBinder_Class_getDescriptor AIBinder_new AIBinder_isRemote AIBinder_isAlive AIBinder_ping
  AIBinder_dump AIBinder_incStrong AIBinder_decStrong AIBinder_debugGetRefCount
  AIBinder_associateClass AIBinder_getClass AIBinder_getUserData AIBinder_getCallingUid
  AIBinder_getCallingPid AIBinder_prepareTransaction AIBinder_transact
  AIBinder_Weak_new AIBinder_Weak_delete AIBinder_Weak_promote
  AIBinder_DeathRecipient_new AIBinder_DeathRecipient_delete AIBinder_linkToDeath AIBinder_unlinkToDeath
  AIBinder_markVintfStability
  ABinderProcess_setThreadPoolMaxThreadCount ABinderProcess_startThreadPool ABinderProcess_joinThreadPool
  AServiceManager_addService AServiceManager_checkService AServiceManager_waitForService
  AServiceManager_getService
  ABinderHost_callCount ABinderHost_nullCallCount ABinderHost_resetCallCounts
  ABinderHost_setCallObserver ABinderHost_failCall ABinderHost_clearFailures ABinderHost_liveCount
  ABinderHost_makeRemote ABinderHost_killRemote
  ABinderHost_spinCeilingUs ABinderHost_setSpinCeilingUs
  ABinderHost_endpointPidFromSocketName ABinderHost_attachTraceMonitor
)
# Defined dynamic symbols: "address type name"; the linker's own markers carry no address
# type we care about.
mapfile -t exported < <(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
status=0
for name in "${expected[@]}"; do
  # A here-string, not a pipe: grep -q stops reading early, and under pipefail the writer's
  # SIGPIPE would read as a missing export.
  if ! grep -qx -- "$name" <<<"$(printf '%s\n' "${exported[@]}")"; then
    echo "missing export: $name"
    status=1
  fi
done
allowed='^((AIBinder|AParcel|AStatus|AServiceManager|ABinderProcess|ABinderHost)_[A-Za-z0-9_]+|_init|_fini|_edata|_end|__bss_start)$'
for name in "${exported[@]}"; do
  if ! [[ "$name" =~ $allowed ]]; then
    echo "unexpected export: $name"
    status=1
  fi
done
if ((status == 0)); then echo "all ${#expected[@]} functions exported, and only C API names"; fi
exit "$status"
