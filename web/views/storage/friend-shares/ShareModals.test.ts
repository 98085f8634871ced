import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const api = vi.hoisted(() => ({
  friends: vi.fn(),
  alreadyShared: vi.fn(),
  create: vi.fn(),
  accessList: vi.fn(),
  updatePermissions: vi.fn(),
  revoke: vi.fn(),
}))
vi.mock('./friendSharesApi', () => ({ friendSharesApi: api }))

import { pressEscape } from '@/shared/testing/keys'

const ShareWithFriendsModal = (await import('./ShareWithFriendsModal.vue')).default
const AccessListModal = (await import('./AccessListModal.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const FRIENDS = [
  { friendId: 2, username: 'mehmet', isOnline: true },
  { friendId: 3, username: 'zeynep' },
  { friendId: 4, username: 'İlker' },
]

beforeEach(() => {
  for (const fn of Object.values(api)) fn.mockReset()
  api.friends.mockResolvedValue(ok({ friends: FRIENDS }))
  api.alreadyShared.mockResolvedValue(ok({ sharedFriendIds: [3] }))
})

afterEach(() => vi.useRealTimers())

async function openShare(item: { type: 'file' | 'folder'; id: number; name: string }) {
  const wrapper = mount(ShareWithFriendsModal, { props: { modelValue: true, item } })
  await flushPromises()
  return wrapper
}

describe('ShareWithFriendsModal', () => {
  it('keeps friends who already hold the share out of the selection and needs someone chosen', async () => {
    const wrapper = await openShare({ type: 'folder', id: 5, name: 'Proje' })
    expect(api.alreadyShared).toHaveBeenCalledWith('folder', 5)
    const zeynep = wrapper.find('[data-test=friend-row][data-name=zeynep]')
    expect(zeynep.text()).toContain('paylaşıldı')
    await zeynep.trigger('click')
    await wrapper.find('[data-test=share-submit]').trigger('click')
    expect(wrapper.find('[data-test=share-error]').text()).toBe('En az bir arkadaş seç')
    expect(api.create).not.toHaveBeenCalled()

    // The search compares lower-cased Turkish text.
    await wrapper.find('[data-test=friend-search]').setValue('ilk')
    expect(wrapper.findAll('[data-test=friend-row]').map((row) => row.attributes('data-name'))).toEqual(['İlker'])
  })

  it('sends a folder share with the chosen flags and sync mode, and closes on success', async () => {
    api.create.mockResolvedValue(ok({ success: true }))
    const wrapper = await openShare({ type: 'folder', id: 5, name: 'Proje' })
    await wrapper.find('[data-test=friend-row][data-name=mehmet]').trigger('click')
    await wrapper.find('[data-test=perm-add]').setValue(true)
    await wrapper.find('input[type=radio][value=ro]').setValue(true)
    await wrapper.find('[data-test=share-submit]').trigger('click')
    await flushPromises()
    expect(api.create).toHaveBeenCalledWith({
      itemType: 'folder', folderId: 5, friendIds: [2], canView: true, canDownload: true, canAdd: true, canDelete: false, syncMode: 'ro',
    })
    expect(wrapper.emitted('shared')).toHaveLength(1)
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
  })

  it.each([
    ['the answer error', ok({ success: false, error: 'Sadece arkadaşlarınla paylaşabilirsin' }), 'Sadece arkadaşlarınla paylaşabilirsin'],
    ['the call error', { ok: false, status: 500, error: 'Sunucu hatası' }, 'Sunucu hatası'],
    ['the fallback', ok({}), 'Paylaşılamadı'],
  ])('a file share that fails shows %s and stays open', async (_, answer, text) => {
    api.create.mockResolvedValue(answer)
    const wrapper = await openShare({ type: 'file', id: 7, name: 'a.txt' })
    expect(wrapper.find('[data-test=perm-add]').exists()).toBe(false)
    expect(wrapper.find('input[type=radio]').exists()).toBe(false)
    await wrapper.find('[data-test=friend-row][data-name=mehmet]').trigger('click')
    await wrapper.find('[data-test=share-submit]').trigger('click')
    await flushPromises()
    expect(api.create).toHaveBeenCalledWith({ itemType: 'file', fileId: 7, friendIds: [2], canView: true, canDownload: true, canAdd: false, canDelete: false })
    expect(wrapper.find('[data-test=share-error]').text()).toBe(text)
    expect(wrapper.emitted('shared')).toBeUndefined()
  })

  it('asks before Escape drops friends ticked by their rows, ticked ones the search hides among them', async () => {
    const wrapper = mount(ShareWithFriendsModal, { props: { modelValue: true, item: { type: 'file', id: 8, name: 'a.txt' } }, attachTo: document.body })
    await flushPromises()
    await wrapper.find('[data-test=friend-row][data-name=mehmet]').trigger('click')
    await wrapper.find('[data-test=friend-search]').setValue('zey')
    pressEscape(wrapper.find('[data-test=friend-search]').element)
    await flushPromises()
    expect(document.querySelector('[data-test="discard-prompt"]')).not.toBeNull()
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    ;(document.querySelector('[data-test="discard-keep"]') as HTMLElement).click()
    wrapper.unmount()
  })

  it('failed look-ups give an empty list', async () => {
    api.friends.mockResolvedValue({ ok: false, status: 0, error: 'x' })
    const wrapper = await openShare({ type: 'file', id: 7, name: 'a.txt' })
    expect(wrapper.text()).toContain('Henüz arkadaşın yok.')
  })
})

describe('AccessListModal', () => {
  const ROWS = () => [
    { shareId: 11, username: 'mehmet', canView: true, canDownload: true, canAdd: false, canDelete: false },
    { shareId: 12, username: 'zeynep', canView: true, canDownload: false, canAdd: false, canDelete: false },
  ]

  it('sends all four flags of a changed row and toasts the outcome for 1.8 s', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    api.accessList.mockResolvedValue(ok({ accessList: ROWS() }))
    api.updatePermissions.mockResolvedValueOnce(ok()).mockResolvedValueOnce({ ok: false, status: 500, error: 'x' })
    const wrapper = mount(AccessListModal, { props: { modelValue: true, item: { type: 'folder', id: 5, name: 'Proje' } } })
    await flushPromises()
    expect(api.accessList).toHaveBeenCalledWith('folder', 5)
    const row = wrapper.find('[data-test=access-row][data-name=mehmet]')
    await row.find('[data-test=access-canDelete]').setValue(true)
    await flushPromises()
    expect(api.updatePermissions).toHaveBeenCalledWith(11, { canView: true, canDownload: true, canAdd: false, canDelete: true })
    expect(wrapper.find('[data-test=access-toast]').text()).toBe('İzin güncellendi')
    await row.find('[data-test=access-canView]').setValue(false)
    await flushPromises()
    expect(wrapper.find('[data-test=access-toast]').text()).toBe('Güncellenemedi')
    // The refused change does not stay shown.
    expect((row.find('[data-test=access-canView]').element as HTMLInputElement).checked).toBe(true)
    vi.advanceTimersByTime(1800)
    await flushPromises()
    expect(wrapper.find('[data-test=access-toast]').exists()).toBe(false)
  })

  it('revokes at once without asking, and keeps the row when that fails', async () => {
    api.accessList.mockResolvedValue(ok({ accessList: ROWS() }))
    api.revoke.mockResolvedValueOnce(ok()).mockResolvedValueOnce({ ok: false, status: 500, error: 'x' })
    const wrapper = mount(AccessListModal, { props: { modelValue: true, item: { type: 'file', id: 7, name: 'a.txt' } } })
    await flushPromises()
    // A file has no add or delete flags to show.
    expect(wrapper.find('[data-test=access-canAdd]').exists()).toBe(false)
    await wrapper.find('[data-test=access-row][data-name=mehmet] [data-test=revoke]').trigger('click')
    await flushPromises()
    expect(api.revoke).toHaveBeenCalledWith(11)
    expect(wrapper.findAll('[data-test=access-row]').map((row) => row.attributes('data-name'))).toEqual(['zeynep'])
    expect(wrapper.find('[data-test=access-toast]').text()).toBe('Erişim kaldırıldı')
    await wrapper.find('[data-test=revoke]').trigger('click')
    await flushPromises()
    expect(wrapper.findAll('[data-test=access-row]')).toHaveLength(1)
    expect(wrapper.find('[data-test=access-toast]').text()).toBe('Kaldırılamadı')
  })
})
