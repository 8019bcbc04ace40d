// The page-wide AppStore instance and its React hook.
import { useStore } from 'zustand';
import { backend, pickRepositoryFolder } from '../api/backend';
import { createAppStore, type AppStoreState } from './appStore';

export const appStore = createAppStore(backend, { pickFolder: pickRepositoryFolder });

export function useAppStore<T>(selector: (state: AppStoreState) => T): T {
  return useStore(appStore, selector);
}
