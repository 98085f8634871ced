import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

vi.mock('@/views/storage/friend-shares/friendSharesApi', () => ({
  friendSharesApi: {
    friends: vi.fn(async () => ({ ok: true, status: 200, data: { friends: [{ friendId: 2, username: 'mehmet' }] } })),
    alreadyShared: vi.fn(async () => ({ ok: true, status: 200, data: { sharedFriendIds: [] } })),
  },
}))

import InputDialog from '@/shared/ui/InputDialog.vue'
import NewTableDialog from '@/views/db/NewTableDialog.vue'
import EditTableDialog from '@/views/db/EditTableDialog.vue'
import AddRootDialog from '@/views/sync/AddRootDialog.vue'
import ShareWithFriendsModal from '@/views/storage/friend-shares/ShareWithFriendsModal.vue'

const prompt = () => document.querySelector('[data-test="discard-prompt"]')
const answer = (choice: 'keep' | 'drop') => (document.querySelector(`[data-test="discard-${choice}"]`) as HTMLElement).click()

// Each dialog: how to mount it, where the user types (or ticks), the text of its cancel button and
// the event that closes it.
const DIALOGS: [string, () => VueWrapper, string, string, string][] = [
  ['the input dialog', () => mount(InputDialog, { props: { modelValue: true, title: 'Yeni klasör' }, attachTo: document.body }), 'input', 'Vazgeç', 'update:modelValue'],
  ['"Yeni Tablo"', () => mount(NewTableDialog, { props: { modelValue: true, sessionId: 's', schemas: ['public'] }, attachTo: document.body }), '[data-test="new-table-name"]', 'İptal', 'update:modelValue'],
  ['the table editor', () => mount(EditTableDialog, { props: { modelValue: true, sessionId: 's', schema: 'public', table: 'users', columns: [] }, attachTo: document.body }), '[data-test="edit-table-name"]', 'İptal', 'update:modelValue'],
  ['the sync folder dialog', () => mount(AddRootDialog, { props: { save: async () => {} }, attachTo: document.body }), '[data-test="add-root-excludes"]', 'Vazgeç', 'cancel'],
  ['the friend share', () => mount(ShareWithFriendsModal, { props: { modelValue: true, item: { type: 'file', id: 8, name: 'a.txt' } }, attachTo: document.body }), '[data-test="friend-check"]', 'Vazgeç', 'update:modelValue'],
]

const cancelButton = (dialog: VueWrapper, text: string) => dialog.findAll('button').find((button) => button.text() === text)!

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

describe('a dialog\'s cancel button', () => {
  it.each(DIALOGS)('of %s asks before dropping what was typed, and keeps it on "keep"', async (_, open, field, cancel, closed) => {
    wrapper = open()
    await flushPromises()
    const input = wrapper.get<HTMLInputElement>(field)
    if (input.element.type === 'checkbox') await input.setValue(true)
    else await input.setValue('bir şey')
    const typed = input.element.type === 'checkbox' ? String(input.element.checked) : input.element.value

    await cancelButton(wrapper, cancel).trigger('click')
    await flushPromises()
    expect(prompt()).not.toBeNull()
    expect(wrapper.emitted(closed)).toBeUndefined()

    answer('keep')
    await flushPromises()
    expect(prompt()).toBeNull()
    const kept = wrapper.get<HTMLInputElement>(field).element
    expect(kept.type === 'checkbox' ? String(kept.checked) : kept.value).toBe(typed)
    expect(wrapper.emitted(closed)).toBeUndefined()

    await cancelButton(wrapper, cancel).trigger('click')
    await flushPromises()
    answer('drop')
    await flushPromises()
    expect(wrapper.emitted(closed)).toHaveLength(1)
  })
})
