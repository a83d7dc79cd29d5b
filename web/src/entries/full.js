import '../shared/controls.css';
import '../full/full.css';
import '../full/idrels.js';
import '../full/search_activity.js';
import '../full/orb_settings.js';
import '../full/connect.js';
import { start } from '../full/main.js';

start();
