import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import HomePage from './pages/HomePage.vue'

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/home' },
  { path: '/home', name: 'home', component: HomePage },
  // The shell serves index.html for every unknown path, so unknown routes land here.
  { path: '/:pathMatch(.*)*', redirect: '/home' },
]

export function createAppRouter() {
  return createRouter({ history: createWebHistory(), routes })
}
