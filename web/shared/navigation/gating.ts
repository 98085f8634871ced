// Module gating: the service's gating document combined with the platform restrictions of
// NAVIGATION. Everything here is a pure function of its arguments.
import type { PlatformName } from '@/shared/stores/platformState'
import { NAVIGATION, joinLabels, type NavGroup, type NavItem } from './navigation'

/** The service's gating document after parsing: what the modules store applies and caches. */
export interface ParsedModules {
  disabled: string[]
  /** Absent when the document has none or it is blank. */
  message?: string
  updatedAt: string | null
}

/** Names that gating can never close. */
const NEVER_DISABLED = new Set(['home', '/home'])

export interface NavMatch {
  group: NavGroup
  item: NavItem
}

/** The item whose path equals `path` or is followed in it by "/"; the longest such path wins. */
export function itemForPath(path: string, navigation: readonly NavGroup[] = NAVIGATION): NavMatch | null {
  let best: NavMatch | null = null
  for (const group of navigation) {
    for (const item of group.children) {
      const matches = path === item.path || path.startsWith(item.path + '/')
      if (matches && (!best || item.path.length > best.item.path.length)) best = { group, item }
    }
  }
  return best
}

function cleanDisabled(entries: unknown[]): string[] {
  const kept: string[] = []
  for (const entry of entries) {
    if (typeof entry !== 'string') continue
    const name = entry.trim()
    if (name && !NEVER_DISABLED.has(name) && !kept.includes(name)) kept.push(name)
  }
  return kept
}

/** Parses the service's document: an object with a `disabled` list, or a bare list. */
export function parseModulesConfig(document: unknown): ParsedModules | null {
  if (Array.isArray(document)) return { disabled: cleanDisabled(document), updatedAt: null }
  if (typeof document !== 'object' || document === null || !('disabled' in document)) return null
  const { disabled, message, updatedAt } = document as Record<string, unknown>
  if (!Array.isArray(disabled)) return null
  const parsed: ParsedModules = {
    disabled: cleanDisabled(disabled),
    updatedAt: typeof updatedAt === 'string' ? updatedAt : null,
  }
  const text = typeof message === 'string' ? message.trim() : ''
  if (text) parsed.message = text
  return parsed
}

export function isPathDisabled(path: string, disabled: readonly string[]): boolean {
  if (NEVER_DISABLED.has(path)) return false
  if (disabled.includes(path)) return true
  const match = itemForPath(path)
  return match !== null && (disabled.includes(match.item.path) || disabled.includes(match.group.id))
}

export function isParentDisabled(group: NavGroup, disabled: readonly string[]): boolean {
  if (group.id === 'home') return false
  if (disabled.includes(group.id)) return true
  return group.children.length > 0 && group.children.every((item) => disabled.includes(item.path))
}

function excludedOn(item: NavItem, platform: PlatformName): boolean {
  return item.platforms !== undefined && !item.platforms.includes(platform)
}

/** True when the item of `path` does not exist on `platform`; false for paths outside the table. */
export function isPlatformHidden(path: string, platform: PlatformName): boolean {
  const match = itemForPath(path)
  return match !== null && excludedOn(match.item, platform)
}

/** The navigation as the menus show it: closed and platform-excluded entries removed. */
export function filterNavigation(disabled: readonly string[], platform: PlatformName): NavGroup[] {
  const visible: NavGroup[] = []
  for (const group of NAVIGATION) {
    if (isParentDisabled(group, disabled)) continue
    const children = group.children.filter(
      (item) => !isPathDisabled(item.path, disabled) && !excludedOn(item, platform),
    )
    if (children.length > 0) visible.push({ ...group, children })
  }
  return visible
}

/** "Group — Item" for the item of `path`; the path itself outside the table. */
export function labelForPath(path: string): string {
  const match = itemForPath(path)
  return match ? joinLabels(match.group, match.item) : path
}
