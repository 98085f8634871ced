// The store of the game-project manager: the user's projects, the open project and its lists.
// Loads that fail keep the lists they had. Signing out closes the project (with its API key) and
// forgets the list; answers on their way for the user who left are dropped.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { joinSignOut, resultInSession } from '@/shared/signOut'
import { gameManagerApi } from './gameManagerApi'
import {
  defaultMaintenance,
  elevate,
  type GameProject,
  type MaintenanceState,
  type MessageEntry,
  type PlatformVersions,
  type ProjectMember,
} from './gameRules'

function listIn<T>(result: { ok: boolean; data?: { data?: unknown } }): T[] | null {
  return result.ok && Array.isArray(result.data?.data) ? (result.data.data as T[]) : null
}

function recordIn<T>(result: { ok: boolean; data?: { data?: unknown } }): T | null {
  const value = result.ok ? result.data?.data : undefined
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as T) : null
}

export const useGameManagerStore = defineStore('gamemanager', () => {
  const projects = ref<GameProject[]>([])
  const loading = ref(false)
  const project = ref<GameProject | null>(null)
  const members = ref<ProjectMember[]>([])
  const versions = ref<PlatformVersions[]>([])
  const errors = ref<MessageEntry[]>([])
  const warnings = ref<MessageEntry[]>([])
  const maintenance = ref<MaintenanceState | null>(null)

  const languages = computed(() => project.value?.languages ?? [])
  const platforms = computed(() => project.value?.platforms ?? [])

  async function loadProjects() {
    loading.value = true
    try {
      const list = listIn<GameProject>(await resultInSession(gameManagerApi.projects()))
      if (list) projects.value = list.map(elevate)
    } finally {
      loading.value = false
    }
  }

  async function loadMembers() {
    const id = project.value?.id
    if (id === undefined) return
    const list = listIn<ProjectMember>(await gameManagerApi.members(id))
    if (list && project.value?.id === id) members.value = list
  }

  async function loadVersions() {
    const id = project.value?.id
    if (id === undefined) return
    const list = listIn<PlatformVersions>(await gameManagerApi.versions(id))
    if (list && project.value?.id === id) versions.value = list
  }

  async function loadErrors() {
    const id = project.value?.id
    if (id === undefined) return
    const list = listIn<MessageEntry>(await gameManagerApi.errors(id))
    if (list && project.value?.id === id) errors.value = list
  }

  async function loadWarnings() {
    const id = project.value?.id
    if (id === undefined) return
    const list = listIn<MessageEntry>(await gameManagerApi.warnings(id))
    if (list && project.value?.id === id) warnings.value = list
  }

  async function loadMaintenance() {
    const id = project.value?.id
    if (id === undefined) return
    const result = await gameManagerApi.maintenance(id)
    if (project.value?.id !== id) return
    maintenance.value = recordIn<MaintenanceState>(result) ?? defaultMaintenance(project.value)
  }

  /** Opens project `id`; false when the service gives no project. */
  async function open(id: number): Promise<boolean> {
    const found = recordIn<GameProject>(await resultInSession(gameManagerApi.project(id)))
    if (!found) return false
    const current = elevate(found)
    project.value = current
    members.value = []
    versions.value = []
    errors.value = []
    warnings.value = []
    maintenance.value = null
    await Promise.all([
      current.canViewVersions ? loadVersions() : undefined,
      current.canViewErrors ? loadErrors() : undefined,
      current.canViewWarnings ? loadWarnings() : undefined,
      current.canViewMaintenance ? loadMaintenance() : undefined,
      loadMembers(),
    ])
    return true
  }

  async function refreshProject() {
    const id = project.value?.id
    if (id === undefined) return
    const found = recordIn<GameProject>(await resultInSession(gameManagerApi.project(id)))
    if (found && project.value?.id === id) project.value = elevate(found)
  }

  function close() {
    project.value = null
    members.value = []
    versions.value = []
    errors.value = []
    warnings.value = []
    maintenance.value = null
  }

  joinSignOut('gamemanager', () => {
    close()
    projects.value = []
  })

  return {
    projects,
    loading,
    project,
    members,
    versions,
    errors,
    warnings,
    maintenance,
    languages,
    platforms,
    loadProjects,
    open,
    refreshProject,
    close,
    loadMembers,
    loadVersions,
    loadErrors,
    loadWarnings,
    loadMaintenance,
  }
})
