// Which navigation group the frame shows, and whether the mobile sheet is open.
import { defineStore } from 'pinia'
import { ref } from 'vue'

export const useShellStore = defineStore('shell', () => {
  const activeParentId = ref('home')
  const mobileSheetOpen = ref(false)

  function selectParent(id: string) {
    activeParentId.value = id
  }

  function openMobileSheet(id: string) {
    activeParentId.value = id
    mobileSheetOpen.value = true
  }

  function closeMobileSheet() {
    mobileSheetOpen.value = false
  }

  return { activeParentId, mobileSheetOpen, selectParent, openMobileSheet, closeMobileSheet }
})
