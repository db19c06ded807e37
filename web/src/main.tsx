import { createRoot } from 'react-dom/client';
import { bootstrap } from './workspace/startup/bootstrap';
import './styles.css';

void bootstrap(createRoot(document.getElementById('root')!), window.location.search);
