import 'primeicons/primeicons.css'
import './styles.css'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import PrimeVue from 'primevue/config'
import App from './App.vue'
import { createAppRouter } from './router'
import { DARK_MODE_CLASS, OrvanePreset } from './theme'

document.documentElement.classList.add(DARK_MODE_CLASS)

createApp(App)
  .use(createPinia())
  .use(createAppRouter())
  .use(PrimeVue, {
    theme: {
      preset: OrvanePreset,
      options: { darkModeSelector: `.${DARK_MODE_CLASS}` },
    },
  })
  .mount('#app')
