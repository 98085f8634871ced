// Records and plain rules of the game-project manager, shared by its store and tabs.

export const PERMISSION_FLAGS = [
  'canViewVersions',
  'canEditVersions',
  'canAddVersions',
  'canViewErrors',
  'canEditErrors',
  'canAddErrors',
  'canViewWarnings',
  'canEditWarnings',
  'canAddWarnings',
  'canViewMaintenance',
  'canEditMaintenance',
  'canViewLanguages',
  'canEditLanguages',
  'canViewPlatforms',
  'canEditPlatforms',
  'canUseApiTester',
] as const

export type PermissionFlag = (typeof PERMISSION_FLAGS)[number]
export type Permissions = Record<PermissionFlag, boolean>

export interface PermissionSection {
  label: string
  view: PermissionFlag
  edit?: PermissionFlag
  add?: PermissionFlag
}

export const PERMISSION_SECTIONS: readonly PermissionSection[] = [
  { label: 'Versiyonlar', view: 'canViewVersions', edit: 'canEditVersions', add: 'canAddVersions' },
  { label: 'Hata kodları', view: 'canViewErrors', edit: 'canEditErrors', add: 'canAddErrors' },
  { label: 'Uyarılar', view: 'canViewWarnings', edit: 'canEditWarnings', add: 'canAddWarnings' },
  { label: 'Bakım modu', view: 'canViewMaintenance', edit: 'canEditMaintenance' },
  { label: 'Diller', view: 'canViewLanguages', edit: 'canEditLanguages' },
  { label: 'Platformlar', view: 'canViewPlatforms', edit: 'canEditPlatforms' },
]

export interface GameProject extends Partial<Permissions> {
  id: number
  name: string
  description?: string
  domain?: string
  isActive: boolean
  isOwner?: boolean
  role?: string
  apiKey?: string
  languages?: string[]
  platforms?: string[]
  createdAt?: string
  versionCount?: number
  errorCount?: number
  memberCount?: number
  maintenanceEnabled?: boolean
  canAddMembers?: boolean
}

export interface ProjectMember extends Partial<Permissions> {
  id: number
  userId: number
  username?: string
  avatarFileId?: string | null
  role: string
  invitedAt?: string
}

export interface VersionRow {
  version: string
  domain: string
  isDomain: boolean
  port: number
  lang: string
  description: string
}

export interface PlatformVersions {
  id: number
  platform: string
  updatedAt?: string
  versions: VersionRow[]
}

export type LocalizedTexts = Record<string, { title: string; description: string }>

export interface MessageEntry {
  id?: number
  code?: string
  title?: string
  severity?: string
  isActive: boolean
  messages: LocalizedTexts
  platforms: string[] | null
  defaultLanguage?: string
}

export interface MaintenanceState {
  isEnabled: boolean
  messages: LocalizedTexts
  variables: Record<string, string>
  defaultLanguage: string
  bypassIps: string[]
}

export const SUGGESTED_PLATFORMS = ['android', 'ios', 'windows', 'macos', 'linux', 'web']
export const SUGGESTED_LANGUAGES = ['tr', 'en', 'de', 'fr', 'es', 'ar', 'ru', 'zh', 'ja', 'ko']
export const LANGUAGE_NAMES: Readonly<Record<string, string>> = {
  tr: 'Türkçe',
  en: 'İngilizce',
  de: 'Almanca',
  fr: 'Fransızca',
  es: 'İspanyolca',
  ar: 'Arapça',
  ru: 'Rusça',
  zh: 'Çince',
  ja: 'Japonca',
  ko: 'Korece',
  it: 'İtalyanca',
  pt: 'Portekizce',
}

/** The owner and admins hold every permission, whatever flags the service sent. */
export function elevate<T extends GameProject>(project: T): T {
  if (!(project.isOwner || project.role === 'owner' || project.role === 'admin')) return project
  const all = Object.fromEntries(PERMISSION_FLAGS.map((flag) => [flag, true])) as Permissions
  return { ...project, ...all, canAddMembers: true }
}

export function roleLabel(project: Pick<GameProject, 'isOwner' | 'role'>): string {
  return project.isOwner ? 'sahip' : project.role || 'üye'
}

export function firstLanguage(project: Pick<GameProject, 'languages'> | null | undefined): string {
  return project?.languages?.[0] || 'tr'
}

/** First 4, at most 24 dots, last 4; a key of 8 characters or fewer shows only four dots. */
export function maskKey(key: string): string {
  if (key.length <= 8) return '••••'
  return key.slice(0, 4) + '•'.repeat(Math.min(key.length - 8, 24)) + key.slice(-4)
}

/** The flash text of a failed change: the service's error, else the answer's message, else `fallback`. */
export function failureText(result: { ok: boolean; error?: string; data?: unknown }, fallback: string): string {
  const error = !result.ok ? result.error : ''
  const message = (result.data as { message?: unknown } | undefined)?.message
  return error || (typeof message === 'string' && message) || fallback
}

// ---- API tester

export const API_ENDPOINTS = ['check', 'config', 'errors', 'maintenance', 'warnings'] as const
export type ApiEndpoint = (typeof API_ENDPOINTS)[number]

export interface ApiInputs {
  key: string
  platform: string
  version: string
  language: string
}

/** The query of each public endpoint, in the order the service documents. */
export function endpointParameters(endpoint: ApiEndpoint, input: ApiInputs): Array<[string, string]> {
  const { key, platform, version, language } = input
  switch (endpoint) {
    case 'check':
      return [['key', key], ['platform', platform], ['version', version], ['language', language]]
    case 'config':
      return [['key', key], ['platform', platform], ['language', language]]
    case 'errors':
    case 'warnings':
      return [['key', key], ['language', language], ['platform', platform]]
    case 'maintenance':
      return [['key', key], ['language', language]]
  }
}

export type SampleKind = 'curl' | 'js' | 'python' | 'csharp'

export function sampleCode(kind: SampleKind, url: string): string {
  // The address is percent-encoded and holds no quote; the shell word is closed all the same.
  const literal = JSON.stringify(url)
  switch (kind) {
    case 'curl':
      return `curl -s '${url.replace(/'/g, `'\\''`)}'`
    case 'js':
      return `const res = await fetch(${literal});\nconst { success, data } = await res.json();\nconsole.log(data);`
    case 'python':
      return `import requests\n\nr = requests.get(${literal})\nprint(r.json()["data"])`
    case 'csharp':
      return `using var http = new HttpClient();\nvar body = await http.GetStringAsync(${literal});\nConsole.WriteLine(body);`
  }
}

/** A JSON body re-indented with two spaces; anything else unchanged. */
export function prettyBody(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2)
  } catch {
    return text
  }
}

// ---- languages and platforms

export const CODE_MAX_LENGTH = 16

/** The list with `typed` appended (trimmed, lower case), or null when blank or present. */
export function withCode(list: readonly string[], typed: string): string[] | null {
  const code = typed.trim().toLowerCase().slice(0, CODE_MAX_LENGTH)
  if (!code || list.includes(code)) return null
  return [...list, code]
}

/** Platform chips of a message: null means every platform; a full selection becomes null. */
export function togglePlatform(selected: string[] | null, platform: string, all: readonly string[]): string[] | null {
  let next: string[]
  if (selected === null) next = all.filter((p) => p !== platform)
  else if (selected.includes(platform)) next = selected.filter((p) => p !== platform)
  else next = [...selected, platform]
  return all.length > 0 && all.every((p) => next.includes(p)) ? null : next
}

// ---- versions

export function newVersionRow(project: Pick<GameProject, 'domain' | 'languages'> | null): VersionRow {
  return { version: '1.0.0', domain: project?.domain || '', isDomain: true, port: 7777, lang: firstLanguage(project), description: '' }
}

/** The platform of a new set: the first without a set, else the first, else "android". */
export function proposedPlatform(platforms: readonly string[], sets: readonly Pick<PlatformVersions, 'platform'>[]): string {
  const taken = new Set(sets.map((s) => s.platform))
  return platforms.find((p) => !taken.has(p)) ?? platforms[0] ?? 'android'
}

export function rowsComplete(rows: readonly VersionRow[]): boolean {
  return rows.length > 0 && rows.every((row) => String(row.version ?? '').trim() !== '')
}

// ---- messages

export function entryKey(kind: 'error' | 'warning', entry: MessageEntry): string {
  return (kind === 'error' ? entry.code : entry.title) ?? ''
}

export function defaultText(entry: Pick<MessageEntry, 'messages' | 'defaultLanguage'>, projectFirst: string) {
  const texts = entry.messages ?? {}
  return (
    (entry.defaultLanguage && texts[entry.defaultLanguage]) || texts[projectFirst] || Object.values(texts)[0] || undefined
  )
}

export function matchesSearch(kind: 'error' | 'warning', entry: MessageEntry, search: string): boolean {
  const needle = search.trim().toLowerCase()
  if (!needle) return true
  if (entryKey(kind, entry).toLowerCase().includes(needle)) return true
  return Object.values(entry.messages ?? {}).some((t) => (t?.title ?? '').toLowerCase().includes(needle))
}

// ---- LocMessages

/**
 * Drops `language`; the selection moves to the first remaining language (else the project's
 * first, else "tr"). When the dropped language was the default, the selected one becomes the
 * default, so a saved record never names a language without texts.
 */
export function removeLanguage(texts: LocalizedTexts, language: string, defaultLanguage: string, projectLanguages: readonly string[]) {
  const { [language]: _dropped, ...rest } = texts
  const selected = Object.keys(rest)[0] ?? projectLanguages[0] ?? 'tr'
  return { texts: rest, selected, defaultLanguage: defaultLanguage === language ? selected : defaultLanguage }
}

export function canRemoveLanguage(texts: LocalizedTexts, disabled: boolean): boolean {
  return !disabled && Object.keys(texts).length > 1
}

// ---- maintenance

export function variablesFrom(rows: ReadonlyArray<{ key: string; value: string }>): Record<string, string> {
  const out: Record<string, string> = {}
  for (const row of rows) {
    const key = row.key.trim()
    if (key) out[key] = row.value
  }
  return out
}

export function bypassFrom(text: string): string[] {
  return text
    .split(/\s+/)
    .map((part) => part.trim())
    .filter(Boolean)
}

export function defaultMaintenance(project: Pick<GameProject, 'languages'> | null): MaintenanceState {
  return { isEnabled: false, messages: {}, variables: {}, defaultLanguage: firstLanguage(project), bypassIps: [] }
}
