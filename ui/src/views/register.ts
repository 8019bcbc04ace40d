// Fills the frame's slots with the centre views, the inspector and the diff panel, and brings in the
// command palette and the context menus.
import { ChangesView } from '../changes/ChangesView';
import { DiffPanel } from '../changes/DiffPanel';
import { Inspector } from '../changes/Inspector';
import { GraphView } from '../graph/GraphView';
import { HistoryList } from '../graph/HistoryList';
import { slots } from './slots';
import '../palette/register';

slots.centre.graph = GraphView;
slots.centre.history = HistoryList;
slots.centre.changes = ChangesView;
slots.inspector = Inspector;
slots.diffPanel = DiffPanel;
