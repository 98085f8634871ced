// What the chat says while the service's agent works: the label of the tool the notification hub
// reported, or, without a report, a label that rotates every ROTATION_MS.

export const UNKNOWN_TOOL_LABEL = '🔧 İşlem yapıyorum…'
export const ROTATION_MS = 2_500
export const ROTATING_LABELS = ['🤖 Asistan çalışıyor…', '🔧 Araçları kullanıyor…', '⏳ İşlem yapılıyor…', '✨ Neredeyse hazır…'] as const

export const PROGRESS_LABELS: Readonly<Record<string, string>> = {
  activate_tools: '🧰 Araçları hazırlıyorum…',
  // storage
  list_storage: '📂 Dosyalarına bakıyorum…',
  organize_storage: '🗂️ Dosyalarını düzenliyorum…',
  move_file: '📦 Dosyayı taşıyorum…',
  create_folder: '📁 Klasör oluşturuyorum…',
  undo_last_organize: '↩️ Son düzenlemeyi geri alıyorum…',
  save_uploaded_to_storage: '💾 Yüklenen dosyayı kaydediyorum…',
  share_uploaded_file: '🔗 Yüklenen dosyayı paylaşıyorum…',
  delete_file: '🗑️ Dosyayı siliyorum…',
  delete_folder: '🗑️ Klasörü siliyorum…',
  rename_file: '✏️ Dosyayı yeniden adlandırıyorum…',
  rename_folder: '✏️ Klasörü yeniden adlandırıyorum…',
  search_files: '🔍 Dosyalarda arıyorum…',
  storage_usage: '📊 Depolama kullanımına bakıyorum…',
  list_trash: '🗑️ Çöp kutusuna bakıyorum…',
  restore_from_trash: '♻️ Çöp kutusundan geri alıyorum…',
  permanent_delete: '🔥 Kalıcı olarak siliyorum…',
  zip_files: '🗜️ Dosyaları sıkıştırıyorum…',
  extract_archive: '📤 Arşivi açıyorum…',
  // links and sharing
  create_share_link: '🔗 Paylaşım linki oluşturuyorum…',
  list_share_links: '🔗 Paylaşım linklerine bakıyorum…',
  revoke_share_link: '⛔ Paylaşım linkini kaldırıyorum…',
  set_share_link_password: '🔒 Linke şifre koyuyorum…',
  share_with_friend: '🤝 Arkadaşınla paylaşıyorum…',
  list_friend_shares: '🤝 Paylaşımlarına bakıyorum…',
  update_friend_share_permissions: '🔐 Paylaşım izinlerini güncelliyorum…',
  revoke_friend_share: '⛔ Paylaşımı kaldırıyorum…',
  list_shared_with_me: '📥 Seninle paylaşılanlara bakıyorum…',
  set_shared_item_hidden: '🙈 Paylaşılan öğeyi gizliyorum…',
  browse_shared_folder: '📂 Paylaşılan klasöre bakıyorum…',
  add_to_shared_folder: '➕ Paylaşılan klasöre ekliyorum…',
  remove_from_shared_folder: '➖ Paylaşılan klasörden çıkarıyorum…',
  // mail
  send_email: '✉️ Mailini gönderiyorum…',
  list_recent_mails: '📬 Son maillerine bakıyorum…',
  read_mail: '📖 Maili okuyorum…',
  list_mail_accounts: '📮 Mail hesaplarına bakıyorum…',
  mark_mail_read: '✅ Maili okundu yapıyorum…',
  delete_mail: '🗑️ Maili siliyorum…',
  move_mail: '📨 Maili taşıyorum…',
  // notes
  list_notes: '🗒️ Notlarına bakıyorum…',
  read_note: '📖 Notu okuyorum…',
  create_note: '📝 Not oluşturuyorum…',
  update_note: '✏️ Notu güncelliyorum…',
  delete_note: '🗑️ Notu siliyorum…',
  archive_note: '🗄️ Notu arşivliyorum…',
  list_note_folders: '📁 Not klasörlerine bakıyorum…',
  create_note_folder: '📁 Not klasörü oluşturuyorum…',
  move_note_to_folder: '📦 Notu klasöre taşıyorum…',
  create_note_reminder: '⏰ Hatırlatıcı kuruyorum…',
  list_note_reminders: '⏰ Hatırlatıcılarına bakıyorum…',
  delete_note_reminder: '🔕 Hatırlatıcıyı siliyorum…',
  // servers
  list_ssh_servers: '🖥️ SSH sunucularına bakıyorum…',
  ssh_run: '⚡ Sunucuda komut çalıştırıyorum…',
  sftp_list: '📂 Sunucudaki dosyalara bakıyorum…',
  sftp_read: '📖 Sunucudaki dosyayı okuyorum…',
  sftp_write: '💾 Sunucuya dosya yazıyorum…',
  sftp_delete: '🗑️ Sunucudaki dosyayı siliyorum…',
  sftp_mkdir: '📁 Sunucuda klasör oluşturuyorum…',
  sftp_rename: '✏️ Sunucudaki dosyayı yeniden adlandırıyorum…',
  list_db_servers: '🗄️ Veritabanı sunucularına bakıyorum…',
  db_tables: '📋 Tablolara bakıyorum…',
  db_columns: '📋 Sütunlara bakıyorum…',
  db_query: '🔎 Sorguyu çalıştırıyorum…',
  list_redis_servers: '🧱 Redis sunucularına bakıyorum…',
  redis_keys: '🔑 Redis anahtarlarına bakıyorum…',
  redis_get: '📖 Redis değerini okuyorum…',
  redis_command: '⚡ Redis komutunu çalıştırıyorum…',
  // watch parties
  create_watch_party: '🎬 İzleme partisi kuruyorum…',
  list_watch_parties: '🎬 İzleme partilerine bakıyorum…',
  set_watch_party_video: '🎞️ Videoyu ayarlıyorum…',
  watch_party_members: '👥 Üyelere bakıyorum…',
  manage_watch_party_member: '👤 Üyeyi yönetiyorum…',
  watch_party_playback: '⏯️ Oynatmayı yönetiyorum…',
  send_watch_party_message: '💬 Mesaj gönderiyorum…',
  read_watch_party_messages: '💬 Mesajları okuyorum…',
  close_watch_party: '🚪 İzleme partisini kapatıyorum…',
  // images and requests
  remove_background: '🖼️ Arka planı kaldırıyorum…',
  compress_image: '🗜️ Görseli sıkıştırıyorum…',
  http_request: '🌐 İsteği gönderiyorum…',
  list_saved_requests: '📑 Kayıtlı isteklere bakıyorum…',
  run_saved_request: '▶️ Kayıtlı isteği çalıştırıyorum…',
  // monitoring
  list_servers: '🖥️ Sunuculara bakıyorum…',
  server_metrics: '📈 Sunucu ölçümlerine bakıyorum…',
  list_server_alerts: '🚨 Sunucu uyarılarına bakıyorum…',
  // voice projects
  list_voice_projects: '🎙️ Ses projelerine bakıyorum…',
  create_voice_project: '🎙️ Ses projesi oluşturuyorum…',
  delete_voice_project: '🗑️ Ses projesini siliyorum…',
  regenerate_voice_keys: '🔑 Ses anahtarlarını yeniliyorum…',
  // game projects
  list_game_projects: '🎮 Oyun projelerine bakıyorum…',
  create_game_project: '🎮 Oyun projesi oluşturuyorum…',
  delete_game_project: '🗑️ Oyun projesini siliyorum…',
  update_game_project: '✏️ Oyun projesini güncelliyorum…',
  regenerate_game_api_key: '🔑 API anahtarını yeniliyorum…',
  update_game_languages: '🌍 Dilleri güncelliyorum…',
  update_game_platforms: '📱 Platformları güncelliyorum…',
  list_game_versions: '🏷️ Sürümlere bakıyorum…',
  create_game_version: '🏷️ Sürüm oluşturuyorum…',
  update_game_version: '✏️ Sürümü güncelliyorum…',
  delete_game_version: '🗑️ Sürümü siliyorum…',
  get_game_maintenance: '🛠️ Bakım durumuna bakıyorum…',
  set_game_maintenance: '🛠️ Bakım durumunu ayarlıyorum…',
  set_game_maintenance_bypass_ips: "🛡️ Bakım bypass IP'lerini ayarlıyorum…",
  list_game_errors: '❗ Hata kodlarına bakıyorum…',
  add_game_error: '❗ Hata kodu ekliyorum…',
  update_game_error: '✏️ Hata kodunu güncelliyorum…',
  delete_game_error: '🗑️ Hata kodunu siliyorum…',
  list_game_warnings: '⚠️ Uyarılara bakıyorum…',
  add_game_warning: '⚠️ Uyarı ekliyorum…',
  update_game_warning: '✏️ Uyarıyı güncelliyorum…',
  delete_game_warning: '🗑️ Uyarıyı siliyorum…',
  list_game_members: '👥 Proje üyelerine bakıyorum…',
  add_game_member: '➕ Projeye üye ekliyorum…',
  remove_game_member: '➖ Projeden üye çıkarıyorum…',
  // community
  search_community_scripts: '🔍 Topluluk scriptlerinde arıyorum…',
  read_community_script: '📖 Scripti okuyorum…',
  publish_script: '📢 Scripti yayınlıyorum…',
  list_my_community_scripts: '📜 Scriptlerine bakıyorum…',
  search_community_apps: '🔍 Uygulamalarda arıyorum…',
  list_app_categories: '🏷️ Kategorilere bakıyorum…',
  create_community_app: '📦 Uygulama oluşturuyorum…',
  add_app_version: '🏷️ Uygulama sürümü ekliyorum…',
  add_app_file: '📎 Uygulama dosyası ekliyorum…',
  add_app_media: '🖼️ Uygulama görseli ekliyorum…',
  set_app_icon: '🖼️ Uygulama simgesini ayarlıyorum…',
  set_app_cover: '🖼️ Kapak görselini ayarlıyorum…',
  list_my_community_apps: '📦 Uygulamalarına bakıyorum…',
  // VPN
  list_vpn_regions: '🌍 VPN bölgelerine bakıyorum…',
  create_vpn: '🛡️ VPN oluşturuyorum…',
  list_vpns: '🛡️ VPN’lerine bakıyorum…',
  extend_vpn: '⏳ VPN süresini uzatıyorum…',
  delete_vpn: '🗑️ VPN’i siliyorum…',
  share_vpn_config: '🔗 VPN ayarını paylaşıyorum…',
  // VPS
  vps_status: '🖥️ VPS durumuna bakıyorum…',
  vps_resources: '📊 VPS kaynaklarına bakıyorum…',
  vps_power: "⏻ VPS'i yönetiyorum…",
  vps_extend: '⏳ VPS süresini uzatıyorum…',
  vps_reset: "🔄 VPS'i sıfırlıyorum…",
  vps_run: '⚡ VPS’te komut çalıştırıyorum…',
  vps_create: '🖥️ VPS oluşturuyorum…',
  vps_delete: "🗑️ VPS'i siliyorum…",
  // containers
  create_container: '🐳 Konteyner oluşturuyorum…',
  delete_container: '🗑️ Konteyneri siliyorum…',
  list_containers: '🐳 Konteynerlere bakıyorum…',
  container_status: '🐳 Konteyner durumuna bakıyorum…',
  container_power: '⏻ Konteyneri yönetiyorum…',
  container_extend: '⏳ Konteyner süresini uzatıyorum…',
  container_reset: '🔄 Konteyneri sıfırlıyorum…',
  // code editors in the cloud
  vscode_create: '💻 VS Code ortamı oluşturuyorum…',
  vscode_delete: '🗑️ VS Code ortamını siliyorum…',
  vscode_status: '💻 VS Code ortamına bakıyorum…',
  vscode_power: '⏻ VS Code ortamını yönetiyorum…',
  vscode_extend: '⏳ VS Code süresini uzatıyorum…',
  vscode_reset: '🔄 VS Code ortamını sıfırlıyorum…',
}

/** The label of a reported tool key. */
export function progressLabel(key: string): string {
  return Object.hasOwn(PROGRESS_LABELS, key) ? PROGRESS_LABELS[key] : UNKNOWN_TOOL_LABEL
}

/** The rotating label after `ticks` rotations since the turn began. */
export function rotatingLabel(ticks: number): string {
  return ROTATING_LABELS[((ticks % ROTATING_LABELS.length) + ROTATING_LABELS.length) % ROTATING_LABELS.length]
}

/** The working label under the chat while a turn runs. */
export function workingLabel(continuing: boolean, progressKey: string | null, ticks: number): string {
  if (continuing) return '⏩ Devam ediyor…'
  if (progressKey) return progressLabel(progressKey)
  return rotatingLabel(ticks)
}
