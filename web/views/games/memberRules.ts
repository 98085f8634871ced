// The member dialog's draft and its permission table rules.
import { PERMISSION_FLAGS, PERMISSION_SECTIONS, type PermissionFlag, type Permissions, type ProjectMember } from './gameRules'

export interface MemberDraft {
  id?: number
  userId?: number
  username: string
  role: string
  flags: Permissions
}

const noFlags = () => Object.fromEntries(PERMISSION_FLAGS.map((f) => [f, false])) as Permissions

/** A new member: maintainer, every section viewable and nothing else. */
export function newMemberDraft(): MemberDraft {
  const flags = noFlags()
  for (const s of PERMISSION_SECTIONS) flags[s.view] = true
  return { username: '', role: 'maintainer', flags }
}

export function memberDraft(member: ProjectMember): MemberDraft {
  const flags = noFlags()
  for (const f of PERMISSION_FLAGS) flags[f] = Boolean(member[f])
  return { id: member.id, userId: member.userId, username: member.username ?? '', role: member.role, flags }
}

/** One box; clearing a section's view box clears its edit and add boxes. */
export function setFlag(draft: MemberDraft, flag: PermissionFlag, on: boolean) {
  draft.flags[flag] = on
  if (on) return
  const section = PERMISSION_SECTIONS.find((s) => s.view === flag)
  if (section?.edit) draft.flags[section.edit] = false
  if (section?.add) draft.flags[section.add] = false
}

/** A head box: the column for every section that has it (clearing views clears edits and adds). */
export function setColumn(draft: MemberDraft, column: 'view' | 'edit' | 'add', on: boolean) {
  for (const s of PERMISSION_SECTIONS) {
    const flag = s[column]
    if (!flag) continue
    if (column !== 'view' && on && !draft.flags[s.view]) continue
    setFlag(draft, flag, on)
  }
}

export function sectionsShown(flags: Partial<Permissions>): number {
  return PERMISSION_SECTIONS.filter((s) => flags[s.view]).length
}
