// The places in the frame that other views fill when they are built: the centre views, the
// inspector, the diff panel and the hosts of modal views and toasts mounted once by the root.
import type { ComponentType } from 'react';
import type { View } from '../stores/appStore';

export const slots: {
  centre: Partial<Record<View, ComponentType>>;
  inspector?: ComponentType;
  diffPanel?: ComponentType;
  hosts: ComponentType[];
} = { centre: {}, hosts: [] };
