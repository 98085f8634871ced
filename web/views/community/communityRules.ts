// The rules of the community feed and app store that do not need a page: which files can be
// previewed or copied, how a text preview is cut, how a ZIP's entries are listed, ratings,
// labels, and which addresses may become links.
import JSZip from 'jszip'
import { renderMarkdown } from '@/shared/text/markdown'
import { formatDateTime } from '@/shared/text/format'

export const PAGE_SIZE = 20
export const SCRIPT_SEARCH_QUIET_MS = 350
export const APP_FILTER_QUIET_MS = 300
export const FLASH_MS = 2500
export const COPY_LIMIT = 2 * 1024 * 1024
export const UPLOAD_LIMIT = 50 * 1024 * 1024
export const PREVIEW_TEXT_LIMIT = 50_000
export const CUT_MARKER = '\n\n… (kesildi)'

export interface CommunityScript {
  id: number | string
  title: string
  description?: string | null
  category?: string | null
  fileName: string
  fileSize: number
  downloadCount: number
  commentCount: number
  authorName?: string | null
  createdAt?: string | null
  userId?: number | string | null
}

export interface ScriptComment {
  id: number | string
  authorName?: string | null
  createdAt?: string | null
  comment: string
  likeCount: number
  isLiked?: boolean
}

export interface ScriptCategory {
  value: string
  label: string
}

export interface CommunityApp {
  id: number | string
  name: string
  shortDescription?: string | null
  description?: string | null
  categoryId?: number | string | null
  categoryName?: string | null
  authorName?: string | null
  downloadCount?: number
  latestVersion?: string | null
  iconFileId?: number | string | null
  coverFileId?: number | string | null
  repoUrl?: string | null
  websiteUrl?: string | null
  media?: { id: number | string; mediaType: 'screenshot' | 'video' | string }[]
}

export interface AppFile {
  id: number | string
  fileName: string
  fileSize: number
  fileType?: string | null
  platform?: string | null
}

export interface AppVersion {
  id: number | string
  version: string
  changelog?: string | null
  createdAt?: string | null
  files?: AppFile[]
}

export interface AppComment {
  id: number | string
  username?: string | null
  rating?: number | null
  comment: string
  likeCount: number
  isLiked?: boolean
}

export interface AppCategory {
  id: number | string
  name: string
}

export interface AppForm {
  name: string
  shortDescription: string
  description: string
  categoryId: number | string | null
  repoUrl: string
  websiteUrl: string
}

// ---- files of the feed ----

const IMAGE_EXTENSIONS = new Set(['.jpg', '.jpeg', '.png', '.gif', '.webp', '.svg', '.bmp', '.ico'])
const TEXT_EXTENSIONS = new Set([
  '.txt', '.md', '.json', '.xml', '.html', '.css', '.js', '.ts', '.vue', '.py', '.sh', '.bat', '.sql',
  '.yml', '.yaml', '.ini', '.conf', '.log', '.csv',
])

export type PreviewKind = 'image' | 'text' | 'zip' | 'unsupported'

/** The lower-cased extension with its dot: ".tar.gz" whole, else from the last dot (not a leading one). */
export function extensionOf(fileName: string): string {
  const name = fileName.toLowerCase()
  if (name.endsWith('.tar.gz')) return '.tar.gz'
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot) : ''
}

export function previewKind(fileName: string): PreviewKind {
  const extension = extensionOf(fileName)
  if (IMAGE_EXTENSIONS.has(extension)) return 'image'
  if (TEXT_EXTENSIONS.has(extension)) return 'text'
  if (extension === '.zip') return 'zip'
  return 'unsupported'
}

export function canPreview(script: Pick<CommunityScript, 'fileName'>): boolean {
  return previewKind(script.fileName) !== 'unsupported'
}

export function canCopy(script: Pick<CommunityScript, 'fileName' | 'fileSize'>): boolean {
  return previewKind(script.fileName) === 'text' && script.fileSize <= COPY_LIMIT
}

/** The text shown in a preview: the first 50,000 characters and a cut marker when longer. */
export function previewText(text: string): string {
  return text.length > PREVIEW_TEXT_LIMIT ? text.slice(0, PREVIEW_TEXT_LIMIT) + CUT_MARKER : text
}

export interface ZipEntry {
  name: string
  size: number
  isFolder: boolean
}

const collator = new Intl.Collator('tr', { sensitivity: 'base' })

/** The entries of a ZIP archive, folders first, then by name. Throws when it is no ZIP. */
export async function zipEntries(data: Blob | ArrayBuffer | Uint8Array): Promise<ZipEntry[]> {
  const archive = await JSZip.loadAsync(data)
  const entries: ZipEntry[] = []
  archive.forEach((path, file) => {
    // JSZip keeps the central directory's size only on its internal record.
    const size = (file as unknown as { _data?: { uncompressedSize?: number } })._data?.uncompressedSize
    entries.push({ name: path, size: file.dir ? 0 : typeof size === 'number' && size > 0 ? size : 0, isFolder: file.dir })
  })
  return entries.sort((a, b) => Number(b.isFolder) - Number(a.isFolder) || collator.compare(a.name, b.name))
}

const CATEGORY_ICONS: Record<string, string> = {
  script: 'pi-code', config: 'pi-cog', tool: 'pi-wrench', game: 'pi-flag', web: 'pi-globe', bot: 'pi-android', other: 'pi-box',
}

export function categoryIcon(key: string | null | undefined): string {
  return (key && CATEGORY_ICONS[key]) || 'pi-file'
}

/** A category's name as the service lists it; the key itself until the list is loaded or when it lacks the key. */
export function categoryName(list: readonly ScriptCategory[], key: string | null | undefined): string {
  return list.find((entry) => entry.value === key)?.label ?? key ?? ''
}

/** The first comment with the highest like count, when that count is above 0; else -1. */
export function mostLikedIndex(comments: readonly { likeCount: number }[]): number {
  let best = -1
  comments.forEach((comment, index) => {
    if ((comment.likeCount ?? 0) > 0 && (best < 0 || comment.likeCount > comments[best].likeCount)) best = index
  })
  return best
}

// ---- shared display ----

/** The local date in Turkish; a text that is no date as it is. */
export function dateText(value: string | null | undefined): string {
  return value ? formatDateTime(value, { timeStyle: null }) : ''
}

/** The page of a pager, kept within 1..pages. */
export function clampPage(page: number, pages: number): number {
  return Math.min(Math.max(1, page), Math.max(1, pages))
}

// ---- the app store ----

/** The mean of the ratings that comments carry, to the nearest tenth; 0 without any. */
export function averageRating(comments: readonly Pick<AppComment, 'rating'>[]): number {
  const ratings = comments.map((comment) => comment.rating).filter((rating): rating is number => typeof rating === 'number' && rating > 0)
  if (!ratings.length) return 0
  return Math.round((ratings.reduce((sum, rating) => sum + rating, 0) / ratings.length) * 10) / 10
}

/** The label of a file's download button: its platform, else its type, else "Dosya". */
export function fileLabel(file: Pick<AppFile, 'platform' | 'fileType'>): string {
  return file.platform || file.fileType || 'Dosya'
}

/** An address that may become a link: only http and https; anything else gives null. */
export function webAddress(value: string | null | undefined): string | null {
  if (!value) return null
  try {
    const url = new URL(value.trim())
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null
  } catch {
    return null
  }
}

/** App descriptions and changelogs, written by other users: safe HTML of their Markdown. */
export function appMarkdown(text: string | null | undefined): string {
  return renderMarkdown(text, { breaks: true })
}

/** A comments answer: a bare list, or {comments}. */
export function commentsOf<T>(data: unknown): T[] {
  if (Array.isArray(data)) return data as T[]
  const list = (data as { comments?: unknown } | null | undefined)?.comments
  return Array.isArray(list) ? (list as T[]) : []
}

/** The failure text of a service answer: its error, else the fallback. */
export function failureText(result: { ok: boolean; error?: string }, fallback: string): string {
  return (!result.ok && result.error) || fallback
}
