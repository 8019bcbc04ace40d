// Puts the palette and the context menus into the page: the palette host and the registry's
// openPalette, closePalette and menu builders, each reading the live stores when it runs.
import { flows } from '../flows/registry';
import { slots } from '../views/slots';
import { CommandPalette } from './CommandPalette';
import { liveMenuContext } from './live';
import { branchMenuItems, commitMenuItems } from './menus';
import { closePalette, openPalette } from './paletteStore';

slots.hosts.push(CommandPalette);
flows.openPalette = openPalette;
flows.closePalette = closePalette;
flows.branchMenuItems = (ref) => branchMenuItems(ref, liveMenuContext());
flows.commitMenuItems = (id) => commitMenuItems(id, liveMenuContext());
