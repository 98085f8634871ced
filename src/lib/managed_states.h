#pragma once
// The per-feature singletons every command reaches its feature through. Members are constructed
// in declaration order, which is the order features expect them to come into being.
#include "clipsync/clip_state.h"
#include "db/db_state.h"
#include "redisdb/redis_state.h"
#include "sftp/sftp_state.h"
#include "ssh/ssh_state.h"
#include "sync/sync_state.h"
#include "upload/upload_state.h"
#include "voice/voice_state.h"

namespace orvane {

struct ManagedStates {
  SshState ssh;
  SftpState sftp;
  DbState db;
  RedisState redis;
  VoiceState voice;
  SyncState sync;
  UploadState upload;
  ClipState clip;
};

}  // namespace orvane
