// The store of the game-project manager: the user's projects, the open project and its lists.
// Loads that fail keep the lists they had. Signing out closes the project (with its API key) and
// forgets the list; answers on their way for the user who left are dropped.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { latestRequest } from '@/shared/loads/latestRequest'
import { useLoadedForm } from '@/shared/loads/loadedForm'
import { gameManagerApi } from './gameManagerApi'
import {
  defaultMaintenance,
  elevate,
  failureText,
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
  // The maintenance tab saves only over a state it read: a failed read leaves it unsaveable.
  const maintenanceForm = useLoadedForm('Bakım durumu yüklenemedi')
  // The project opened last is the one shown, whatever order the answers come in.
  const projectLoad = latestRequest()
  // Each list is loaded again after every change to it: it shows the answer of its last load.
  const projectsLoad = latestRequest()
  const membersLoad = latestRequest()
  const versionsLoad = latestRequest()
  const errorsLoad = latestRequest()
  const warningsLoad = latestRequest()
  const refreshLoad = latestRequest()

  const languages = computed(() => project.value?.languages ?? [])
  const platforms = computed(() => project.value?.platforms ?? [])

  // Loading is said until the first read ends: a read again keeps the list (or its empty notice)
  // on screen.
  let answered = false
  async function loadProjects() {
    const request = projectsLoad.begin()
    loading.value = !answered
    try {
      const list = listIn<GameProject>(await gameManagerApi.projects())
      if (list && request.current) projects.value = list.map(elevate)
    } finally {
      if (request.current) {
        loading.value = false
        answered = true
      }
    }
  }

  async function loadMembers() {
    const id = project.value?.id
    if (id === undefined) return
    const request = membersLoad.begin()
    const list = listIn<ProjectMember>(await gameManagerApi.members(id))
    if (list && request.current && project.value?.id === id) members.value = list
  }

  async function loadVersions() {
    const id = project.value?.id
    if (id === undefined) return
    const request = versionsLoad.begin()
    const list = listIn<PlatformVersions>(await gameManagerApi.versions(id))
    if (list && request.current && project.value?.id === id) versions.value = list
  }

  async function loadErrors() {
    const id = project.value?.id
    if (id === undefined) return
    const request = errorsLoad.begin()
    const list = listIn<MessageEntry>(await gameManagerApi.errors(id))
    if (list && request.current && project.value?.id === id) errors.value = list
  }

  async function loadWarnings() {
    const id = project.value?.id
    if (id === undefined) return
    const request = warningsLoad.begin()
    const list = listIn<MessageEntry>(await gameManagerApi.warnings(id))
    if (list && request.current && project.value?.id === id) warnings.value = list
  }

  async function loadMaintenance() {
    const id = project.value?.id
    if (id === undefined) return
    await maintenanceForm.load(
      async () => {
        const result = await gameManagerApi.maintenance(id)
        if (!result.ok) throw new Error(failureText(result, ''))
        return recordIn<MaintenanceState>(result) ?? defaultMaintenance(project.value)
      },
      (state) => (maintenance.value = state),
    )
  }

  /**
   * Opens project `id`: true once it is shown, false when the service gives no project, null when
   * another project was opened (or the manager closed) before the answer came.
   */
  async function open(id: number): Promise<boolean | null> {
    const request = projectLoad.begin()
    const found = recordIn<GameProject>(await gameManagerApi.project(id))
    if (!request.current) return null
    if (!found) return false
    const current = elevate(found)
    project.value = current
    members.value = []
    versions.value = []
    errors.value = []
    warnings.value = []
    maintenance.value = null
    maintenanceForm.reset()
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
    const request = refreshLoad.begin()
    const found = recordIn<GameProject>(await gameManagerApi.project(id))
    if (found && request.current && project.value?.id === id) project.value = elevate(found)
  }

  function close() {
    for (const slot of [projectLoad, membersLoad, versionsLoad, errorsLoad, warningsLoad, refreshLoad]) slot.cancel()
    maintenanceForm.reset()
    project.value = null
    members.value = []
    versions.value = []
    errors.value = []
    warnings.value = []
    maintenance.value = null
  }

  return {
    projects,
    loading,
    project,
    members,
    versions,
    errors,
    warnings,
    maintenance,
    maintenanceLoaded: maintenanceForm.loaded,
    maintenanceError: maintenanceForm.error,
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
