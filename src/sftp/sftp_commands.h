#pragma once
// The page's commands for remote files. Each session runs on an SSH connection of its own.
#include "core/command.h"
#include "sftp/sftp_state.h"

namespace orvane {

Task<Json> sftp_connect(Call call, FeatureContext<SftpState> context);
Task<Json> sftp_close(Call call, FeatureContext<SftpState> context);
// The sign-out: every session is taken at once, before this returns, and its running transfers
// stop; the task that is returned closes them. One still opening closes once it is open.
Task<void> sftp_end_sessions(FeatureContext<SftpState> context);
Task<Json> sftp_list(Call call, FeatureContext<SftpState> context);
Task<Json> sftp_realpath(Call call, FeatureContext<SftpState> context);
Task<Json> sftp_download(Call call, FeatureContext<SftpState> context);
Task<Json> sftp_upload(Call call, FeatureContext<SftpState> context);
Task<Json> sftp_mkdir(Call call, FeatureContext<SftpState> context);
Task<Json> sftp_remove(Call call, FeatureContext<SftpState> context);
Task<Json> sftp_rename(Call call, FeatureContext<SftpState> context);

}  // namespace orvane
