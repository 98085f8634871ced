// Whether the network, the service and the live notification hub are reachable.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

export type ConnectivityState = 'offline' | 'online' | 'degraded'

export const useConnectivityStore = defineStore('connectivity', () => {
  const netOnline = ref(typeof navigator === 'undefined' || navigator.onLine !== false)
  const apiOk = ref<boolean | null>(null)
  const hubOk = ref(false)
  const lastApiOkAt = ref<number | null>(null)
  const lastApiFailAt = ref<number | null>(null)

  const offline = computed(() => !netOnline.value || apiOk.value === false)
  const state = computed<ConnectivityState>(() => (offline.value ? 'offline' : hubOk.value ? 'online' : 'degraded'))
  const label = computed(() => {
    if (!netOnline.value) return 'Ağ bağlantısı yok'
    if (apiOk.value === false) return 'Sunucuya ulaşılamıyor'
    return hubOk.value ? 'Bağlı' : 'Canlı bağlantı yok'
  })

  function reportApi(reached: boolean) {
    if (reached) {
      apiOk.value = true
      lastApiOkAt.value = Date.now()
    } else {
      apiOk.value = false
      lastApiFailAt.value = Date.now()
    }
  }

  function setHub(connected: boolean) {
    hubOk.value = connected
    if (connected) {
      apiOk.value = true
      netOnline.value = true
    }
  }

  let installed = false
  function install() {
    if (installed) return
    installed = true
    window.addEventListener('online', () => (netOnline.value = true))
    window.addEventListener('offline', () => (netOnline.value = false))
  }

  return { netOnline, apiOk, hubOk, lastApiOkAt, lastApiFailAt, offline, state, label, reportApi, setHub, install }
})
