import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const checkForUpdate = vi.hoisted(() => vi.fn())
vi.mock('@/shared/updater', () => ({ checkForUpdate }))

const { frameHubHandlers } = await import('./hubHandlers')
const { useModulesStore } = await import('@/shared/stores/modules')

beforeEach(() => setActivePinia(createPinia()))

describe('frameHubHandlers', () => {
  it('applies a pushed gating document and runs the update check on a release', () => {
    const handlers = frameHubHandlers()
    handlers.ModulesChanged({ disabled: ['media'], message: 'Yayın bakımda' })
    expect(useModulesStore().disabled).toEqual(['media'])
    expect(useModulesStore().message).toBe('Yayın bakımda')

    handlers.AppUpdateAvailable()
    expect(checkForUpdate).toHaveBeenCalledWith()
  })
})
