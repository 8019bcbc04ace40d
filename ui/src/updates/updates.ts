// The page-wide UpdateStore instance, wired to the shell's event bridge and to AppStore's running
// and stopped operations, and its React hook.
import { useStore } from 'zustand';
import { backend } from '../api/backend';
import { shellBridge } from '../api/bridge';
import { appStore } from '../stores/app';
import { createUpdateStore, type UpdateStoreState } from './updateStore';

export const updateStore = createUpdateStore(backend, {
  listen: (event, handler) => {
    const bridge = shellBridge();
    return bridge ? bridge.listen(event, handler) : Promise.resolve(() => {});
  },
  operationLabel: () => appStore.getState().operation?.label ?? null,
  stoppedOperation: () => appStore.getState().repoState?.operation ?? null,
});

export function useUpdateStore<T>(selector: (state: UpdateStoreState) => T): T {
  return useStore(updateStore, selector);
}
